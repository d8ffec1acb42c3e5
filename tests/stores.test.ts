import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../src/bridge";
import { createLauncherStore, INSTALL_FAILED_TEXT, SETTINGS_FILE, type LauncherStore, type ZELVOLauncherStore } from "../src/stores/stores";
import { InstallType } from "../src/utils/InstallType";
import { ZELVOState } from "../src/utils/ZELVOState";
import { driveInto, GAME, startupAnswers } from "./support/drive";
import { FakePageApi, settle } from "./support/fakePageApi";

const DETECTED = { game_path: "/steam/steamapps/common/MWR", install_type: InstallType.STEAM };

let fake: FakePageApi;

beforeEach(() => {
  fake = startupAnswers(new FakePageApi().install());
  for (const level of ["log", "info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

function newStore(contextMenuTarget: EventTarget = new EventTarget()): LauncherStore {
  return createLauncherStore(bridge, { contextMenuTarget });
}

// A started store whose game folder is GAME (stored and verified).
async function started(): Promise<LauncherStore> {
  fake.setting(SETTINGS_FILE, "game-install", { value: GAME }).reply("verify_install_location", true);
  const store = newStore();
  store.initialize();
  await settle();
  return store;
}

const state = (store: LauncherStore) => store.current().zelvo_state;
const stored = (key: string) => fake.saved.get(SETTINGS_FILE)?.[key];

async function storeIn(target: ZELVOState): Promise<LauncherStore> {
  const store = newStore();
  await driveInto(fake, store, target);
  return store;
}

describe("start-up", () => {
  it("without settings and without a Steam install: notifies, stays GAME_NOT_FOUND, checks nothing, still asks for counts", async () => {
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    expect(state(store)).toBe(ZELVOState.GAME_NOT_FOUND);
    expect(fake.invoked("show_notification")).toEqual([
      { title: "GAME NOT FOUND", text: "Please Locate your MWR Installation Folder", duration: 0 },
    ]);
    expect(fake.invoked("get_zelvo_version_number")).toEqual([]);
    expect(fake.saved.size).toBe(0);
    expect(store.current()).toMatchObject({ player_count: 12, server_count: 3 });
  });

  it("restores a stored folder that still verifies, keeping its further keys, and checks it with the stored settings", async () => {
    const record = { ...GAME, note: { kept: [1, 2] } };
    fake
      .setting(SETTINGS_FILE, "game-install", { value: record })
      .setting(SETTINGS_FILE, "game-region", { value: "EU1" })
      .setting(SETTINGS_FILE, "additional-content", { value: true })
      .reply("verify_install_location", true)
      .reply("get_zelvo_version_number", "ABC")
      .hold("check_is_zelvo_outdated");
    const store = newStore();
    store.initialize();
    await settle();

    expect(fake.invoked("verify_install_location")).toEqual([{ gamePath: GAME.game_path }]);
    expect(fake.invoked("find_game_install_location")).toEqual([]);
    expect(stored("game-install")).toEqual({ value: record });
    expect(store.current()).toMatchObject({ game_install: record, install_region: "EU1", additional_content: true });
    expect(fake.invoked("check_is_zelvo_outdated")).toEqual([{ gameInstall: record, gameRegion: "EU1", additionalContent: true }]);
    expect(state(store)).toBe(ZELVOState.SCANNING);
    // The counts are asked for after the version check has started, without waiting for it.
    const journal = fake.journal.filter((line) => line.startsWith("invoke"));
    expect(journal.indexOf("invoke get_server_player_count")).toBeGreaterThan(journal.indexOf("invoke get_zelvo_version_number"));
  });

  it.each([
    { name: "replaced by the detected folder", detection: "found", file: DETECTED, state: ZELVOState.MUST_UPDATE },
    { name: "kept in the file when detection fails too", detection: "fails", file: GAME, state: ZELVOState.GAME_NOT_FOUND },
  ])("a stored folder that no longer verifies is $name", async ({ detection, file, state: expected }) => {
    fake.setting(SETTINGS_FILE, "game-install", { value: GAME }).reply("verify_install_location", false);
    if (detection === "found") fake.reply("find_game_install_location", DETECTED);
    else fake.fail("find_game_install_location", "not found");
    const store = newStore();
    store.initialize();
    await settle();
    expect(fake.files.get(SETTINGS_FILE)?.get("game-install")).toEqual({ value: file });
    expect(state(store)).toBe(expected);
    expect(fake.invoked("get_server_player_count")).toHaveLength(1);
  });

  // The launcher refuses a path that is not text as invalid arguments, as it would any other command.
  const verifyAsTheLauncher = ({ gamePath }: { gamePath: unknown }) =>
    typeof gamePath === "string" ? true : Promise.reject(`invalid args \`gamePath\` for command \`verify_install_location\`: expected a string`);

  it.each([
    { name: "a game path that is a number", key: "game-install", value: { game_path: 42, install_type: InstallType.STEAM } },
    { name: "a game path that is an object", key: "game-install", value: { game_path: { path: "/games/MWR" }, install_type: InstallType.STEAM } },
    { name: "a game install that is text", key: "game-install", value: "/games/MWR" },
    { name: "a region that is a number", key: "game-region", value: 2 },
    { name: "a switch that is text", key: "additional-content", value: "true" },
  ])("ignores $name and goes on: Steam is searched, the defaults are checked, the counts read", async ({ key, value }) => {
    fake
      .setting(SETTINGS_FILE, key, { value })
      .reply("verify_install_location", verifyAsTheLauncher)
      .reply("find_game_install_location", DETECTED)
      .reply("get_zelvo_version_number", "ABC")
      .hold("check_is_zelvo_outdated");
    const store = newStore();
    store.initialize();
    await settle();
    expect(fake.invoked("find_game_install_location")).toHaveLength(1);
    expect(fake.invoked("check_is_zelvo_outdated")).toEqual([{ gameInstall: DETECTED, gameRegion: "US2", additionalContent: false }]);
    expect(store.current()).toMatchObject({ game_install: DETECTED, install_region: undefined, additional_content: false });
    expect(store.current()).toMatchObject({ player_count: 12, server_count: 3 });
  });

  it("ignores a stored game path that is not text when Steam has no game either: notifies and reads the counts", async () => {
    fake
      .setting(SETTINGS_FILE, "game-install", { value: { game_path: 42, install_type: InstallType.STEAM } })
      .reply("verify_install_location", verifyAsTheLauncher)
      .fail("find_game_install_location", "not found");
    const store = newStore();
    store.initialize();
    await settle();
    expect(state(store)).toBe(ZELVOState.GAME_NOT_FOUND);
    expect(fake.invoked("show_notification")).toEqual([
      { title: "GAME NOT FOUND", text: "Please Locate your MWR Installation Folder", duration: 0 },
    ]);
    expect(store.current()).toMatchObject({ player_count: 12, server_count: 3 });
  });

  it("with no region stored, sends US2 and writes no region", async () => {
    const store = await storeIn(ZELVOState.SCANNING);
    expect(fake.invoked("check_is_zelvo_outdated")[0]).toMatchObject({ gameRegion: "US2", additionalContent: false });
    expect(store.current().install_region).toBeUndefined();
    expect(fake.files.get(SETTINGS_FILE)?.has("game-region")).toBe(false);
  });

  it("keeps the counts at -1 when they cannot be read", async () => {
    fake.fail("get_server_player_count", "timed out");
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    expect(store.current()).toMatchObject({ player_count: -1, server_count: -1 });
  });

  it.each([
    [true, false],
    [false, true],
  ])("with debug mode %s the context menu is suppressed: %s", async (debug, suppressed) => {
    fake.reply("is_debug_mode", debug).fail("find_game_install_location", "none");
    const target = new EventTarget();
    newStore(target).initialize();
    await settle();
    const event = new Event("contextmenu", { cancelable: true });
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(suppressed);
  });
});

describe("version check", () => {
  it.each([
    { name: "no readable executable", version: "fail", outdated: undefined, state: ZELVOState.INSTALL, size: 0, alerts: [] },
    { name: "outdated with bytes to fetch", version: "ok", outdated: [true, 4096], state: ZELVOState.MUST_UPDATE, size: 4096, alerts: [] },
    { name: "outdated with no size", version: "ok", outdated: [true, 0], state: ZELVOState.MUST_UPDATE, size: 0, alerts: [] },
    { name: "up to date", version: "ok", outdated: [false, 99], state: ZELVOState.READY_TO_PLAY, size: 0, alerts: [] },
    { name: "a failing outdated check", version: "ok", outdated: "mirror unreachable", state: ZELVOState.SCANNING, size: 0, alerts: ["mirror unreachable"] },
  ])("$name gives $state", async ({ version, outdated, state: expected, size, alerts }) => {
    if (version === "fail") fake.fail("get_zelvo_version_number", "No such file (os error 2)");
    else fake.reply("get_zelvo_version_number", "ABC");
    if (typeof outdated === "string") fake.fail("check_is_zelvo_outdated", outdated);
    else if (outdated) fake.reply("check_is_zelvo_outdated", outdated);
    const store = await started();
    expect(state(store)).toBe(expected);
    expect(store.current().update_size).toBe(size);
    expect(fake.alerts).toEqual(alerts);
  });

  it("an up-to-date answer leaves the last update size", async () => {
    const store = await storeIn(ZELVOState.MUST_UPDATE);
    fake.reply("check_is_zelvo_outdated", [false, 7]);
    store.checkZELVOUpdates(store.current());
    await settle();
    expect(store.current()).toMatchObject({ zelvo_state: ZELVOState.READY_TO_PLAY, update_size: 2048 });
  });

  it("with no game folder known, a region change ends in INSTALL and the folder dialog stays the play button's road", async () => {
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    fake.reply("get_zelvo_version_number", (args: { gameInstall: object }) =>
      "game_path" in args.gameInstall ? "ABC" : Promise.reject("invalid args `gameInstall` for command `get_zelvo_version_number`: missing field `game_path`"),
    );
    await store.updateRegion("EU1");
    await settle();
    expect(fake.invoked("get_zelvo_version_number")).toEqual([{ gameInstall: { install_type: "UNKNOWN" } }]);
    expect(state(store)).toBe(ZELVOState.INSTALL);
  });
});

describe("settings", () => {
  it.each([
    { change: (s: LauncherStore) => s.updateRegion("EU1"), key: "game-region", value: "EU1", field: { install_region: "EU1" }, sent: { gameRegion: "EU1" } },
    { change: (s: LauncherStore) => s.updateAdditionalContent(true), key: "additional-content", value: true, field: { additional_content: true }, sent: { additionalContent: true } },
  ])("$key is stored as {value}, saved, and checked with the new value", async ({ change, key, value, field, sent }) => {
    const store = await storeIn(ZELVOState.READY_TO_PLAY);
    const mark = fake.journal.length;
    await change(store);
    await settle();
    expect(store.current()).toMatchObject(field);
    expect(stored(key)).toEqual({ value });
    expect(fake.journal.slice(mark, mark + 3)).toEqual([`set ${key}`, "save", "invoke get_zelvo_version_number"]);
    expect(fake.invoked("check_is_zelvo_outdated").at(-1)).toMatchObject(sent);
    expect(fake.invoked("check_is_zelvo_outdated")).toHaveLength(2);
  });

  it("a picked folder that holds the game becomes the folder in use, is stored, and is checked", async () => {
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    fake.pickedFolder = "/picked/MWR";
    fake.reply("verify_install_location", true).reply("get_zelvo_version_number", "ABC").hold("check_is_zelvo_outdated");
    const states: ZELVOState[] = [];
    store.subscribe((record) => states.push(record.zelvo_state));
    await store.updateGamePath();
    await settle();
    const picked = { game_path: "/picked/MWR", install_type: "STEAM" };
    expect(fake.dialogDefaultPaths).toEqual([fake.appDataDir]);
    expect(store.current().game_install).toEqual(picked);
    expect(stored("game-install")).toEqual({ value: picked });
    expect(states).toEqual([ZELVOState.GAME_NOT_FOUND, ZELVOState.MUST_UPDATE, ZELVOState.SCANNING]);
    expect(fake.invoked("check_is_zelvo_outdated")).toEqual([{ gameInstall: picked, gameRegion: "US2", additionalContent: false }]);
  });

  it.each([
    { name: "a cancelled dialog does nothing", picked: null, verifies: true, notifications: [] },
    { name: "a folder without the game is refused", picked: "/tmp/empty", verifies: false, notifications: [{ title: "ERROR", text: "Not a valid MWR Install Location", duration: 0 }] },
  ])("$name", async ({ picked, verifies, notifications }) => {
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    const before = store.current();
    fake.pickedFolder = picked;
    fake.reply("verify_install_location", verifies);
    await store.LaunchGame();
    expect(store.current()).toBe(before);
    expect(fake.invoked("show_notification").slice(1)).toEqual(notifications);
    expect(fake.saved.size).toBe(0);
    expect(fake.invoked("verify_install_location")).toHaveLength(picked === null ? 0 : 1);
  });
});

describe("a notification that cannot be shown", () => {
  it("does not stop the start-up: the counts are still read", async () => {
    fake.fail("show_notification", "org.freedesktop.Notifications was not provided by any .service files");
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    expect(fake.invoked("show_notification")).toHaveLength(1);
    expect(fake.invoked("get_server_player_count")).toHaveLength(1);
    expect(store.current()).toMatchObject({ player_count: 12, server_count: 3 });
  });

  it("does not make refusing a picked folder fail", async () => {
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    fake.fail("show_notification", "org.freedesktop.Notifications was not provided by any .service files");
    fake.pickedFolder = "/tmp/empty";
    fake.reply("verify_install_location", false);
    await expect(store.updateGamePath()).resolves.toBeUndefined();
    expect(fake.invoked("show_notification").at(-1)).toEqual({ title: "ERROR", text: "Not a valid MWR Install Location", duration: 0 });
    expect(state(store)).toBe(ZELVOState.GAME_NOT_FOUND);
  });
});

describe("LaunchGame", () => {
  it.each([
    { from: ZELVOState.INSTALL, to: ZELVOState.INSTALLING, event: "game_installed" },
    { from: ZELVOState.MUST_UPDATE, to: ZELVOState.UPDATING, event: "game_update" },
  ])("in $from installs with the click's arguments, shows $to and sends $event", async ({ from, to, event }) => {
    const store = await storeIn(from);
    fake.hold("install_zelvo_wrapper");
    void store.LaunchGame();
    expect(state(store)).toBe(to);
    expect(fake.invoked("install_zelvo_wrapper")).toEqual([{ gameInstall: GAME, gameRegion: "US2", additionalContent: false }]);
    expect(fake.tracked).toEqual([{ name: event, props: {} }]);
  });

  it.each([
    { from: ZELVOState.INSTALL, answer: "ok", alerts: [], afterAnswer: ZELVOState.INSTALLING },
    { from: ZELVOState.INSTALL, answer: "fail", alerts: [INSTALL_FAILED_TEXT], afterAnswer: ZELVOState.INSTALL },
    { from: ZELVOState.MUST_UPDATE, answer: "ok", alerts: [], afterAnswer: ZELVOState.UPDATING },
    { from: ZELVOState.MUST_UPDATE, answer: "fail", alerts: ["Cannot install to C install path"], afterAnswer: ZELVOState.UPDATING },
  ])("in $from, an install that answers $answer: alerts $alerts, then $afterAnswer until the version check answers", async ({ from, answer, alerts, afterAnswer }) => {
    const store = await storeIn(from);
    fake.hold("install_zelvo_wrapper").hold("get_zelvo_version_number").hold("check_is_zelvo_outdated");
    void store.LaunchGame();
    await settle();
    const [install] = fake.pending("install_zelvo_wrapper");
    if (answer === "ok") install.resolve(true);
    else install.reject("Cannot install to C install path");
    await settle();
    expect(fake.alerts).toEqual(alerts);
    expect(state(store)).toBe(afterAnswer);
    // The version check follows the command's answer (after the alert is closed).
    const checks = fake.pending("get_zelvo_version_number");
    expect(checks).toHaveLength(1);
    expect(fake.journal.indexOf("invoke get_zelvo_version_number", fake.journal.indexOf("invoke install_zelvo_wrapper"))).toBeGreaterThan(
      alerts.length ? fake.journal.indexOf(`alert ${alerts[0]}`) : 0,
    );
    checks[0].resolve("DIGEST");
    await settle();
    fake.pending("check_is_zelvo_outdated")[0].resolve([false, 0]);
    await settle();
    expect(state(store)).toBe(ZELVOState.READY_TO_PLAY);
  });

  it.each([
    { answer: "ok", journal: ["track game_launched", "invoke launch_zelvo", "close"] },
    { answer: "fail", journal: ["track game_launched", "invoke launch_zelvo"] },
  ])("in READY_TO_PLAY launches (answer $answer): $journal, no alert", async ({ answer, journal }) => {
    const store = await storeIn(ZELVOState.READY_TO_PLAY);
    if (answer === "ok") fake.reply("launch_zelvo", null);
    else fake.fail("launch_zelvo", "failed to execute process");
    const mark = fake.journal.length;
    await store.LaunchGame();
    expect(fake.journal.slice(mark)).toEqual(journal);
    expect(state(store)).toBe(ZELVOState.READY_TO_PLAY);
  });

  it.each([ZELVOState.SCANNING, ZELVOState.INSTALLING, ZELVOState.UPDATING])("in %s does nothing", async (from) => {
    const store = await storeIn(from);
    const before = store.current();
    const mark = fake.journal.length;
    await store.LaunchGame();
    await settle();
    expect(fake.journal.slice(mark)).toEqual([]);
    expect(store.current()).toBe(before);
  });

  it("in GAME_NOT_FOUND opens the folder dialog", async () => {
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    await store.LaunchGame();
    expect(fake.dialogDefaultPaths).toHaveLength(1);
  });

  it.each([
    { answer: "ok", journal: ["invoke launch_zelvo", "track game_launched_offline", "track app_exited", "close"], alerts: [] },
    { answer: "fail", journal: ["invoke launch_zelvo", "alert Wine is not there"], alerts: ["Wine is not there"] },
  ])("without checks launches whatever the state (answer $answer)", async ({ answer, journal, alerts }) => {
    const store = await storeIn(ZELVOState.UPDATING);
    if (answer === "ok") fake.reply("launch_zelvo", null);
    else fake.fail("launch_zelvo", "Wine is not there");
    const mark = fake.journal.length;
    await store.LaunchGame(true);
    expect(fake.journal.slice(mark)).toEqual(journal);
    expect(fake.invoked("launch_zelvo")).toEqual([{ gameInstall: GAME }]);
    expect(fake.alerts).toEqual(alerts);
    expect(state(store)).toBe(ZELVOState.UPDATING);
  });
});

describe("one install at a time on the game folder", () => {
  it("settings changed during an install are stored at once and checked once, with their new values, after the install answers", async () => {
    const store = await storeIn(ZELVOState.INSTALLING);
    const checksBefore = fake.invoked("get_zelvo_version_number").length;
    await store.updateRegion("EU1");
    await store.updateAdditionalContent(true);
    await settle();
    expect(stored("game-region")).toEqual({ value: "EU1" });
    expect(stored("additional-content")).toEqual({ value: true });
    expect(fake.invoked("get_zelvo_version_number")).toHaveLength(checksBefore);
    expect(state(store)).toBe(ZELVOState.INSTALLING);

    fake.reply("get_zelvo_version_number", "DIGEST").hold("check_is_zelvo_outdated");
    fake.pending("install_zelvo_wrapper")[0].resolve(true);
    await settle();
    expect(fake.invoked("get_zelvo_version_number")).toHaveLength(checksBefore + 1);
    expect(fake.invoked("check_is_zelvo_outdated").at(-1)).toEqual({ gameInstall: GAME, gameRegion: "EU1", additionalContent: true });
  });

  it("a folder picked during an update is stored, keeps the update's state, and is what the check after it looks at", async () => {
    const store = await storeIn(ZELVOState.UPDATING);
    fake.pickedFolder = "/other/MWR";
    await store.updateGamePath();
    expect(state(store)).toBe(ZELVOState.UPDATING);
    expect(stored("game-install")).toEqual({ value: { game_path: "/other/MWR", install_type: "STEAM" } });
    // A click now would start a second install: it does nothing.
    await store.LaunchGame();
    expect(fake.invoked("install_zelvo_wrapper")).toHaveLength(1);

    fake.hold("get_zelvo_version_number");
    fake.pending("install_zelvo_wrapper")[0].resolve(true);
    await settle();
    expect(fake.pending("get_zelvo_version_number").map((call) => call.args)).toEqual([
      { gameInstall: { game_path: "/other/MWR", install_type: "STEAM" } },
    ]);
  });

  it.each([
    { name: "an up-to-date answer", settle: (call: { resolve(v: unknown): void }) => call.resolve([false, 0]) },
    { name: "an outdated answer", settle: (call: { resolve(v: unknown): void }) => call.resolve([true, 1]) },
    { name: "an error", settle: (call: { reject(e: unknown): void }) => call.reject("mirror unreachable") },
  ])("an install clicked while an outdated check runs waits for it, and $name leaves the install's state", async ({ settle: answer }) => {
    // MUST_UPDATE with a second check's outdated answer still to come.
    const store = await storeIn(ZELVOState.MUST_UPDATE);
    fake.hold("check_is_zelvo_outdated").hold("install_zelvo_wrapper");
    store.checkZELVOUpdates(store.current());
    await settle();
    fake.pending("check_is_zelvo_outdated");
    // The check moved the state to SCANNING; a further answer brings back MUST_UPDATE.
    fake.reply("check_is_zelvo_outdated", [true, 2048]);
    store.checkZELVOUpdates(store.current());
    await settle();
    expect(state(store)).toBe(ZELVOState.MUST_UPDATE);
    const [inFlight] = fake.pending("check_is_zelvo_outdated");

    void store.LaunchGame();
    await settle();
    expect(state(store)).toBe(ZELVOState.UPDATING);
    expect(fake.invoked("install_zelvo_wrapper")).toEqual([]);

    answer(inFlight);
    await settle();
    expect(state(store)).toBe(ZELVOState.UPDATING);
    expect(fake.alerts).toEqual([]);
    expect(fake.invoked("install_zelvo_wrapper")).toHaveLength(1);
  });

  it("a version check started before the click does not go on to the outdated check during the install", async () => {
    const store = await storeIn(ZELVOState.INSTALL);
    fake.hold("get_zelvo_version_number").hold("install_zelvo_wrapper");
    store.checkZELVOUpdates(store.current());
    void store.LaunchGame();
    await settle();
    const outdatedBefore = fake.invoked("check_is_zelvo_outdated").length;
    fake.pending("get_zelvo_version_number")[0].resolve("DIGEST");
    await settle();
    expect(fake.invoked("check_is_zelvo_outdated")).toHaveLength(outdatedBefore);
    expect(state(store)).toBe(ZELVOState.INSTALLING);
  });

  it.each([
    { name: "a version", answer: (call: { resolve(v: unknown): void }) => call.resolve("DIGEST") },
    { name: "an error", answer: (call: { reject(e: unknown): void }) => call.reject("No such file (os error 2)") },
  ])("a version check started before an install that answers $name after the install has answered is dropped", async ({ answer }) => {
    const store = await storeIn(ZELVOState.INSTALL);
    fake.hold("get_zelvo_version_number").hold("install_zelvo_wrapper");
    store.checkZELVOUpdates(store.current());
    void store.LaunchGame();
    await settle();
    fake.pending("install_zelvo_wrapper")[0].resolve(true);
    await settle();
    const [before, after] = fake.pending("get_zelvo_version_number");
    const outdatedBefore = fake.invoked("check_is_zelvo_outdated").length;

    answer(before);
    await settle();
    expect(state(store)).toBe(ZELVOState.INSTALLING);
    expect(fake.invoked("check_is_zelvo_outdated")).toHaveLength(outdatedBefore);

    fake.reply("check_is_zelvo_outdated", [false, 0]);
    after.resolve("DIGEST");
    await settle();
    expect(state(store)).toBe(ZELVOState.READY_TO_PLAY);
  });
});

describe("events and the record", () => {
  it("the running ping notifies every subscriber once per event with a new record, even when nothing differs", async () => {
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    const seen: ZELVOLauncherStore[] = [];
    store.subscribe((record) => seen.push(record));
    fake.emit("zelvo-running-ping", true);
    fake.emit("zelvo-running-ping", true);
    expect(seen).toHaveLength(3);
    expect(seen[1]).not.toBe(seen[2]);
    expect(seen[2]).toEqual(seen[1]);
    expect(seen[2].zelvo_is_running).toBe(true);
  });

  it.each([
    { payload: { Ok: [40, 7] }, counts: { player_count: 40, server_count: 7 } },
    { payload: { Err: "master server unreachable" }, counts: { player_count: 12, server_count: 3 } },
  ])("statistics $payload", async ({ payload, counts }) => {
    const store = await storeIn(ZELVOState.GAME_NOT_FOUND);
    fake.emit("zelvo-statistics", payload);
    expect(store.current()).toMatchObject(counts);
  });
});
