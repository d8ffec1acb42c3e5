import { writable, type Readable } from "svelte/store";
import { bridge as pageBridge, type Bridge, type GameFolderArgs, type SettingsFile } from "../bridge";
import type { GameInstall } from "../utils/GameInstall";
import { InstallType } from "../utils/InstallType";
import { STATES, transition, ZELVOState, type Click, type StateEvent } from "../utils/ZELVOState";
import { createFolderClaim } from "./folderClaim";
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

// Every field but the state, which only transitions change.
type RecordFields = Partial<Omit<ZELVOLauncherStore, "zelvo_state">>;

// A Svelte store (svelte/store's contract): a subscriber is called at once with the current
// record, then synchronously on every change, once per change, also when no field differs.
export interface LauncherStore extends Readable<ZELVOLauncherStore> {
  // The current record (a snapshot: records are never changed in place).
  current(): ZELVOLauncherStore;
  // Once, from the root component: the start-up sequence (not awaited) and the event listeners.
  initialize(): void;
  // Lets the user pick the game folder; a folder that holds the game becomes the one in use.
  updateGamePath(): Promise<void>;
  // The play button's action: the click of the current state in the state table; with
  // `no_checks` the game starts whatever the state (the skip link).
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
// An install or update holds the game folder from its click until its command answers
// (folderClaim.ts). The outdated checks it waits for have their answers, when they come, logged
// and dropped. Version checks asked for meanwhile (a setting change, a picked folder) do not
// start: the one version check that follows the install's answer covers them, taken from the
// record as it is then, so settings changed meanwhile apply. No state other than the install's
// own is set meanwhile.
export function createLauncherStore(bridge: Bridge, options: StoreOptions = {}): LauncherStore {
  const tracker = options.tracker ?? createTracker(bridge);
  const contextMenuTarget = options.contextMenuTarget ?? globalThis.document;

  let record: ZELVOLauncherStore = defaultSettings;
  const records = writable(record);
  let initialized = false;
  const folderClaim = createFolderClaim();

  function commit(next: ZELVOLauncherStore): void {
    record = next;
    records.set(record);
  }

  function change(fields: RecordFields): void {
    commit({ ...record, ...fields });
  }

  // The one way the state changes: `event` moves it as the state table says, and `fields`
  // change in the same record. While an install holds the folder only the install's own events
  // move the state; any other changes its fields alone. An event that moves nothing, with no
  // fields, changes nothing.
  function changeState(event: StateEvent, fields?: RecordFields): void {
    const installs = event === "install-started" || event === "install-failed";
    const to = folderClaim.held && !installs ? undefined : transition(record.zelvo_state, event);
    if (to !== undefined) commit({ ...record, ...fields, zelvo_state: to });
    else if (fields !== undefined) change(fields);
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
    const ticket = folderClaim.startCheck();
    if (ticket === undefined) return; // the check after the install's answer covers this one
    void _get_zelvo_version_number(snapshot, ticket);
  }

  async function _get_zelvo_version_number(snapshot: ZELVOLauncherStore, ticket: number): Promise<void> {
    try {
      await bridge.invoke("get_zelvo_version_number", { gameInstall: snapshot.game_install });
    } catch (error) {
      console.error("version number:", error);
      if (folderClaim.isCurrent(ticket)) changeState("version-unreadable");
      return;
    }
    if (!folderClaim.isCurrent(ticket)) return;
    changeState("version-read");
    folderClaim.track(checkOutdated(snapshot, ticket));
  }

  async function checkOutdated(snapshot: ZELVOLauncherStore, ticket: number): Promise<void> {
    let answer: [boolean, number];
    try {
      answer = await bridge.invoke("check_is_zelvo_outdated", folderArgs(snapshot));
    } catch (error) {
      console.error("outdated check:", error);
      if (folderClaim.isCurrent(ticket)) bridge.alert(errorText(error));
      return;
    }
    if (!folderClaim.isCurrent(ticket)) {
      console.info("outdated check answered after an install began; its answer is dropped:", answer);
      return;
    }
    const [outdated, size] = answer;
    if (outdated) changeState("outdated", { update_size: size });
    else changeState("up-to-date");
  }

  async function install(snapshot: ZELVOLauncherStore, kind: "install" | "update"): Promise<void> {
    const checksInFlight = folderClaim.claim();
    if (checksInFlight === undefined) return;
    changeState("install-started");
    if (kind === "install") tracker.event_install();
    else tracker.event_update();
    try {
      if (checksInFlight.length > 0) await Promise.allSettled(checksInFlight);
      const answer = await bridge.invoke("install_zelvo_wrapper", folderArgs(snapshot));
      console.log(`${kind}:`, answer);
    } catch (error) {
      console.error(`${kind}:`, error);
      bridge.alert(kind === "install" ? INSTALL_FAILED_TEXT : errorText(error));
      changeState("install-failed");
    } finally {
      folderClaim.release();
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

  // What each Click of the state table runs, with the record as it was clicked.
  const clicks: Readonly<Record<Click, (snapshot: ZELVOLauncherStore) => Promise<void>>> = {
    "pick-folder": () => updateGamePath(),
    install: (snapshot) => install(snapshot, "install"),
    update: (snapshot) => install(snapshot, "update"),
    launch,
    nothing: async () => {},
  };

  async function LaunchGame(no_checks = false): Promise<void> {
    const snapshot = record;
    if (no_checks) return launchWithoutChecks(snapshot);
    return clicks[STATES[snapshot.zelvo_state].click](snapshot);
  }

  async function updateGamePath(): Promise<void> {
    const dataDir = await bridge.appDataDir();
    const folder = await bridge.openFolder(dataDir);
    if (folder === null || folder === undefined) return;
    if ((await bridge.invoke("verify_install_location", { gamePath: folder })) === true) {
      const picked: GameInstall = { game_path: folder, install_type: InstallType.STEAM };
      changeState("folder-found", { game_install: picked });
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
    // A stored folder whose path is not text is ignored, as any other stored setting of the wrong type.
    if (isObject(stored) && typeof stored.game_path === "string" && "install_type" in stored) {
      const gamePath = stored.game_path;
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
      changeState("folder-found", { game_install: candidate });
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
    subscribe: records.subscribe,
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
