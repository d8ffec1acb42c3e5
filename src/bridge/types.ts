import type { InstallProgress } from "../../native/bindings/InstallProgress";
import type { GameInstall } from "../utils/GameInstall";

// The launcher's commands as the page calls them: arguments (camel-case keys) and success answers.
// Errors arrive as the native side's error text.
export interface Commands {
  is_debug_mode: { args: undefined; result: boolean };
  verify_install_location: { args: { gamePath: string }; result: boolean };
  find_game_install_location: { args: undefined; result: GameInstall };
  get_server_player_count: { args: undefined; result: [number, number] };
  get_zelvo_version_number: { args: { gameInstall: GameInstall }; result: string };
  check_is_zelvo_outdated: { args: GameFolderArgs; result: [boolean, number] };
  install_zelvo_wrapper: { args: GameFolderArgs; result: boolean };
  launch_zelvo: { args: { gameInstall: GameInstall }; result: unknown };
  show_notification: { args: { title: string; text: string; duration: number }; result: null };
}

export interface GameFolderArgs {
  gameInstall: GameInstall;
  gameRegion: string;
  additionalContent: boolean;
}

export type CommandName = keyof Commands;

// The native side's events and their payloads. The counts of a progress record are typed as big
// integers by the generated record but arrive as JSON numbers.
type OnTheWire<T> = { [K in keyof T]: T[K] extends bigint ? number : T[K] };
export type ProgressPayload = OnTheWire<InstallProgress>;
export type StatisticsPayload = { Ok: [number, number] } | { Err: string };

export interface Events {
  "zelvo-running-ping": boolean;
  "zelvo-statistics": StatisticsPayload;
  "zelvo-install-download-progress": ProgressPayload;
  "backend-ping": unknown;
}

export type EventName = keyof Events;

// One key-value file of the shell's settings store. A missing key reads as null.
export interface SettingsFile {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<unknown>;
  save(): Promise<unknown>;
}

// Everything the page asks of the shell. `bridge` in ./index.ts is the only instance the page uses;
// tests put a fake behind window.zelvo (./fake.ts) or hand one to the store's factory.
export interface Bridge {
  invoke<K extends CommandName>(
    command: K,
    ...args: Commands[K]["args"] extends undefined ? [] : [Commands[K]["args"]]
  ): Promise<Commands[K]["result"]>;
  // Resolves with a function that ends the subscription.
  listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<() => void>;
  minimizeWindow(): Promise<unknown>;
  closeWindow(): Promise<unknown>;
  // The picked folder, or null when the dialog was cancelled.
  openFolder(defaultPath: string): Promise<string | null>;
  appDataDir(): Promise<string>;
  // Opens an http(s) address in the system browser.
  openUrl(url: string): Promise<unknown>;
  loadSettings(name: string): Promise<SettingsFile>;
  // Sends a usage event; never waits for it to be delivered.
  track(name: string, props?: Record<string, string | number>): void;
  // The web view's modal alert dialog: returns when the user has closed it.
  alert(text: string): void;
}
