import { bridge as pageBridge, type Bridge, type GameFolderArgs, type SettingsFile } from "../bridge";
import type { GameInstall } from "../utils/GameInstall";
import { InstallType } from "../utils/InstallType";
import { ZELVOState } from "../utils/ZELVOState";
import { createTracker, type Tracker } from "./tracker";

// The page's one record: every page reads it, only this module changes it.
export interface ZELVOLauncherStore {
  game_install: GameInstall;
  zelvo_state: ZELVOState;
  zelvo_is_running: boolean;
  player_count: number;
  server_count: number;
  install_region?: string;
  update_size: number;
  additional_content: boolean;
}

export const defaultSettings: ZELVOLauncherStore = Object.freeze({
  game_install: Object.freeze({ install_type: InstallType.UNKNOWN }),
  zelvo_state: ZELVOState.GAME_NOT_FOUND,
  zelvo_is_running: false,
  player_count: -1,
  server_count: -1,
  install_region: undefined,
  update_size: 0,
  additional_content: false,
});

export const SETTINGS_FILE = "zelvo-launcher-settings.json";
const GAME_INSTALL_KEY = "game-install";
const REGION_KEY = "game-region";
const ADDITIONAL_CONTENT_KEY = "additional-content";
const DEFAULT_REGION = "US2";
export const INSTALL_FAILED_TEXT = "Failed to update zelvo-mod. Please try again or contact support!";

type Subscriber = (record: ZELVOLauncherStore) => void;

export interface LauncherStore {
  // Svelte's store contract: `run` is called at once with the current record, then synchronously
  // on every change, once per change, also when no field differs.
  subscribe(run: Subscriber): () => void;
  // The current record (a snapshot: records are never changed in place).
  current(): ZELVOLauncherStore;
  // Once, from the root component: the start-up sequence (not awaited) and the event listeners.
  initialize(): void;
  // Lets the user pick the game folder; a folder that holds the game becomes the one in use.
  updateGamePath(): Promise<void>;
  // The play button's action in the current state; with `no_checks` the game starts whatever
  // the state (the skip link).
  LaunchGame(no_checks?: boolean): Promise<void>;
  updateRegion(region: string): Promise<void>;
  updateAdditionalContent(enabled: boolean): Promise<void>;
  // Starts the version check with the arguments of `snapshot`; does not wait for it.
  checkZELVOUpdates(snapshot: ZELVOLauncherStore): void;
}

export interface StoreOptions {
  tracker?: Tracker;
  // Where the context menu is suppressed outside debug builds.
  contextMenuTarget?: EventTarget;
}

function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : JSON.stringify(error);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The store over a bridge to the shell.
//
// The native side takes no lock on the game folder, so the store keeps every version check and
// every second install off the folder while an install or update command runs on it:
// - An install claims the folder when it is clicked. It waits for the outdated checks still in
//   flight before it invokes its command; their answers, when they come, are logged and dropped.
// - While the folder is claimed, version checks asked for (a setting change, a picked folder) do
//   not start: the one version check that follows the install's answer covers them, taken from
//   the record as it is then, so settings changed meanwhile apply. Answers of checks started
//   before the claim are dropped as well, and no state other than the install's own is set.
export function createLauncherStore(bridge: Bridge, options: StoreOptions = {}): LauncherStore {
  const tracker = options.tracker ?? createTracker(bridge);
  const contextMenuTarget = options.contextMenuTarget ?? globalThis.document;

  let record: ZELVOLauncherStore = defaultSettings;
  const subscribers = new Set<Subscriber>();
  let initialized = false;

  // The folder claim: true from an install's click until its command has answered. `claims`
  // counts the installs started, so an answer can tell that an install came after its check began.
  let claimed = false;
  let claims = 0;
  const outdatedChecks = new Set<Promise<void>>();

  function change(fields: Partial<ZELVOLauncherStore>): void {
    record = { ...record, ...fields };
    for (const run of [...subscribers]) run(record);
  }

  // A change made by anything but the install itself: while the folder is claimed, the state
  // stays the install's.
  function changeOutsideInstall(fields: Partial<ZELVOLauncherStore>): void {
    if (claimed) {
      const { zelvo_state: _ignored, ...rest } = fields;
      change(rest);
    } else {
      change(fields);
    }
  }

  let settingsFile: Promise<SettingsFile> | undefined;
  function settings(): Promise<SettingsFile> {
    settingsFile ??= bridge.loadSettings(SETTINGS_FILE).catch((error: unknown) => {
      settingsFile = undefined;
      throw error;
    });
    return settingsFile;
  }

  // The `value` of a settings entry {"value": ...}; undefined for a missing key or entry.
  async function readSetting(key: string): Promise<unknown> {
    const entry = await (await settings()).get(key);
    return isObject(entry) ? entry.value : undefined;
  }

  async function writeSetting(key: string, value: unknown): Promise<void> {
    const file = await settings();
    await file.set(key, { value });
    await file.save();
  }

  async function showNotification(title: string, text: string, duration = 0): Promise<void> {
    try {
      await bridge.invoke("show_notification", { title, text, duration });
    } catch (error) {
      console.error("notification not shown:", error);
    }
  }

  function folderArgs(snapshot: ZELVOLauncherStore): GameFolderArgs {
    return {
      gameInstall: snapshot.game_install,
      gameRegion: snapshot.install_region ?? DEFAULT_REGION,
      additionalContent: snapshot.additional_content,
    };
  }

  function checkZELVOUpdates(snapshot: ZELVOLauncherStore): void {
    if (claimed) return; // the check after the install's answer covers this one
    void _get_zelvo_version_number(snapshot);
  }

  async function _get_zelvo_version_number(snapshot: ZELVOLauncherStore): Promise<void> {
    const claimsAtStart = claims;
    const superseded = () => claimed || claims !== claimsAtStart;
    try {
      await bridge.invoke("get_zelvo_version_number", { gameInstall: snapshot.game_install });
    } catch (error) {
      console.error("version number:", error);
      if (!superseded()) change({ zelvo_state: ZELVOState.INSTALL });
      return;
    }
    if (superseded()) return;
    change({ zelvo_state: ZELVOState.SCANNING });
    const check = checkOutdated(snapshot, superseded);
    outdatedChecks.add(check);
    void check.finally(() => outdatedChecks.delete(check));
  }

  async function checkOutdated(snapshot: ZELVOLauncherStore, superseded: () => boolean): Promise<void> {
    let answer: [boolean, number];
    try {
      answer = await bridge.invoke("check_is_zelvo_outdated", folderArgs(snapshot));
    } catch (error) {
      console.error("outdated check:", error);
      if (!superseded()) bridge.alert(errorText(error));
      return;
    }
    if (superseded()) {
      console.info("outdated check answered after an install began; its answer is dropped:", answer);
      return;
    }
    const [outdated, size] = answer;
    change(outdated ? { zelvo_state: ZELVOState.MUST_UPDATE, update_size: size } : { zelvo_state: ZELVOState.READY_TO_PLAY });
  }

  async function install(snapshot: ZELVOLauncherStore, kind: "install" | "update"): Promise<void> {
    if (claimed) return;
    claimed = true;
    claims += 1;
    change({ zelvo_state: kind === "install" ? ZELVOState.INSTALLING : ZELVOState.UPDATING });
    if (kind === "install") tracker.event_install();
    else tracker.event_update();
    try {
      if (outdatedChecks.size > 0) await Promise.allSettled([...outdatedChecks]);
      const answer = await bridge.invoke("install_zelvo_wrapper", folderArgs(snapshot));
      console.log(`${kind}:`, answer);
    } catch (error) {
      console.error(`${kind}:`, error);
      if (kind === "install") {
        bridge.alert(INSTALL_FAILED_TEXT);
        change({ zelvo_state: ZELVOState.INSTALL });
      } else {
        bridge.alert(errorText(error));
      }
    } finally {
      claimed = false;
    }
    checkZELVOUpdates(record);
  }

  async function launch(snapshot: ZELVOLauncherStore): Promise<void> {
    tracker.event_launch();
    try {
      console.log("launch:", await bridge.invoke("launch_zelvo", { gameInstall: snapshot.game_install }));
      await bridge.closeWindow();
    } catch (error) {
      console.error("launch:", error);
    }
  }

  async function launchWithoutChecks(snapshot: ZELVOLauncherStore): Promise<void> {
    try {
      await bridge.invoke("launch_zelvo", { gameInstall: snapshot.game_install });
    } catch (error) {
      console.error("launch:", error);
      bridge.alert(errorText(error));
      return;
    }
    tracker.event_launch_offline();
    tracker.event_exited();
    await bridge.closeWindow();
  }

  async function LaunchGame(no_checks = false): Promise<void> {
    const snapshot = record;
    if (no_checks) return launchWithoutChecks(snapshot);
    switch (snapshot.zelvo_state) {
      case ZELVOState.INSTALL:
        return install(snapshot, "install");
      case ZELVOState.MUST_UPDATE:
        return install(snapshot, "update");
      case ZELVOState.READY_TO_PLAY:
        return launch(snapshot);
      case ZELVOState.GAME_NOT_FOUND:
        return updateGamePath();
      case ZELVOState.SCANNING:
      case ZELVOState.INSTALLING:
      case ZELVOState.UPDATING:
        return;
      default: {
        const unknown: never = snapshot.zelvo_state;
        throw new Error(`unknown state ${String(unknown)}`);
      }
    }
  }

  async function updateGamePath(): Promise<void> {
    const dataDir = await bridge.appDataDir();
    const folder = await bridge.openFolder(dataDir);
    if (folder === null || folder === undefined) return;
    if ((await bridge.invoke("verify_install_location", { gamePath: folder })) === true) {
      const picked: GameInstall = { game_path: folder, install_type: InstallType.STEAM };
      changeOutsideInstall({ game_install: picked, zelvo_state: ZELVOState.MUST_UPDATE });
      await writeSetting(GAME_INSTALL_KEY, picked);
      checkZELVOUpdates(record);
    } else {
      await showNotification("ERROR", "Not a valid MWR Install Location");
      console.error("Not a valid MWR Install Location:", folder);
    }
  }

  async function updateRegion(region: string): Promise<void> {
    change({ install_region: region });
    await writeSetting(REGION_KEY, region);
    checkZELVOUpdates(record);
  }

  async function updateAdditionalContent(enabled: boolean): Promise<void> {
    change({ additional_content: enabled });
    await writeSetting(ADDITIONAL_CONTENT_KEY, enabled);
    checkZELVOUpdates(record);
  }

  async function _initializeApp(): Promise<void> {
    if ((await bridge.invoke("is_debug_mode")) !== true) {
      contextMenuTarget?.addEventListener("contextmenu", (event) => event.preventDefault());
    }

    let candidate: GameInstall | undefined;
    const stored = await readSetting(GAME_INSTALL_KEY);
    if (isObject(stored) && "game_path" in stored && "install_type" in stored) {
      const gamePath = stored.game_path as string;
      if ((await bridge.invoke("verify_install_location", { gamePath })) === true) {
        candidate = stored as unknown as GameInstall;
      }
    }

    const region = await readSetting(REGION_KEY);
    if (typeof region === "string") change({ install_region: region });
    const additional = await readSetting(ADDITIONAL_CONTENT_KEY);
    if (typeof additional === "boolean") change({ additional_content: additional });

    if (candidate === undefined) {
      try {
        candidate = await bridge.invoke("find_game_install_location");
      } catch (error) {
        console.error("game location:", error);
        await showNotification("GAME NOT FOUND", "Please Locate your MWR Installation Folder");
      }
    }

    if (candidate !== undefined) {
      await writeSetting(GAME_INSTALL_KEY, candidate);
      changeOutsideInstall({ game_install: candidate, zelvo_state: ZELVOState.MUST_UPDATE });
      checkZELVOUpdates(record);
    }

    try {
      const [players, servers] = await bridge.invoke("get_server_player_count");
      change({ player_count: players, server_count: servers });
    } catch (error) {
      console.warn("Failed getting player/server count");
      console.warn(error);
    }
  }

  async function _initializeListeners(): Promise<void> {
    await bridge.listen("zelvo-running-ping", (running) => change({ zelvo_is_running: running }));
    await bridge.listen("zelvo-statistics", (statistics) => {
      if (isObject(statistics) && "Ok" in statistics) {
        const [players, servers] = statistics.Ok;
        change({ player_count: players, server_count: servers });
      }
    });
  }

  return {
    subscribe(run) {
      subscribers.add(run);
      run(record);
      return () => {
        subscribers.delete(run);
      };
    },
    current: () => record,
    initialize() {
      if (initialized) return;
      initialized = true;
      _initializeApp().catch((error: unknown) => console.error("start-up ended early:", error));
      _initializeListeners().catch((error: unknown) => console.error("event listeners:", error));
    },
    updateGamePath,
    LaunchGame,
    updateRegion,
    updateAdditionalContent,
    checkZELVOUpdates,
  };
}

// The page's store, over the shell's bridge.
export const zelvoStore = createLauncherStore(pageBridge);
export const { initialize, updateGamePath, LaunchGame, updateRegion, updateAdditionalContent, checkZELVOUpdates } =
  zelvoStore;
