import { screen, within } from "@testing-library/dom";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { ZELVOState } from "../src/utils/ZELVOState";
import { driveInto } from "./support/drive";
import { settle, type FakePageApi } from "./support/fakePageApi";
import { usePageLoads } from "./support/page";

const load = usePageLoads();
let fake: FakePageApi;
let flushSync: () => void;

async function playIn(state: ZELVOState, updateSize?: number, setUp?: (fake: FakePageApi) => void) {
  const page = await load();
  fake = page.fake;
  setUp?.(fake);
  flushSync = page.svelte.flushSync;
  const zelvoStore = page.stores.zelvoStore;
  const { default: Play } = await import("../src/pages/Play.svelte");
  await driveInto(fake, zelvoStore, state, updateSize);
  const view = page.testing.render(Play);
  await settle();
  return { zelvoStore, view };
}

const button = () => document.getElementById("play-button") as HTMLButtonElement | null;
const skip = () => document.getElementById("skip-update");
const progressLine = () => document.getElementById("progress-line")?.textContent?.trim() ?? null;
const remaining = () => document.getElementById("progress-remaining")?.textContent ?? null;

describe("the play page", () => {
  it.each([
    { state: ZELVOState.GAME_NOT_FOUND, label: "Select Game Directory", disabled: false, skip: null, bar: false },
    { state: ZELVOState.INSTALL, label: "Install", disabled: false, skip: null, bar: false },
    { state: ZELVOState.INSTALLING, label: "Installing...", disabled: false, skip: null, bar: true },
    { state: ZELVOState.MUST_UPDATE, label: "Requires Update", disabled: false, skip: "Skip 1.5KB update", bar: false },
    { state: ZELVOState.MUST_UPDATE, size: 0, label: "Requires Update", disabled: false, skip: "Start without update", bar: false },
    { state: ZELVOState.UPDATING, label: "Updating...", disabled: false, skip: null, bar: true },
    { state: ZELVOState.READY_TO_PLAY, label: "Launch Game", disabled: false, skip: null, bar: false },
    { state: ZELVOState.SCANNING, label: "Checking for updates", disabled: true, skip: null, bar: false },
  ])("in $state shows $label, skip link $skip, progress $bar", async ({ state, size, label, disabled, skip: skipText, bar }) => {
    await playIn(state, size ?? 1536);
    expect(button()?.textContent).toBe(label);
    expect(button()?.disabled).toBe(disabled);
    // daisyUI's disabled look keys on this class as on the attribute.
    expect(button()?.classList.contains("btn-disabled")).toBe(disabled);
    expect(skip()?.textContent ?? null).toBe(skipText);
    if (skipText) expect(skip()?.getAttribute("title")).toBe("You may not be able to join servers");
    // Before the first progress event the line holds only the percentage.
    expect(progressLine()).toBe(bar ? "0.00%" : null);
    expect(performance.getEntriesByName("zelvo-first-label")).toHaveLength(1);
  });

  it("shows -1 for the counts until they arrive, then follows the store", async () => {
    const { view } = await playIn(ZELVOState.GAME_NOT_FOUND, undefined, (fake) => fake.hold("get_server_player_count"));
    expect(view.container.querySelector("#counts")?.textContent).toBe("-1 Players, -1 Servers");
    fake.emit("zelvo-statistics", { Ok: [40, 7] });
    flushSync();
    expect(view.container.querySelector("#counts")?.textContent).toBe("40 Players, 7 Servers");
  });

  it("follows an install's progress events, and Done shows Launch Game until the next store change", async () => {
    await playIn(ZELVOState.INSTALLING);
    const event = (fields: object) => {
      fake.emit("zelvo-install-download-progress", { current_downloaded: 0, total_size: 0, file: "", total_size_remaining: 0, ...fields });
      flushSync();
    };

    // A mirror that sends no length: the bar stays empty, never NaN.
    event({ state: "Downloading", current_downloaded: 512, total_size: 0, file: "iw4x.dll", total_size_remaining: 0 });
    expect(progressLine()).toBe("Downloading iw4x.dll 0.00%");
    expect(document.querySelector<HTMLProgressElement>("#progress-bar")?.value).toBe(0);
    event({ state: "Downloading", current_downloaded: 1024, total_size: 4096, file: "iw4x.dll", total_size_remaining: 0 });
    expect(progressLine()).toBe("Downloading iw4x.dll 25.00%");
    expect(remaining()).toBeNull();

    event({ state: "Downloading", current_downloaded: 1024, total_size: 2400, file: "main.ff", total_size_remaining: 5120 });
    expect(progressLine()).toBe("Downloading main.ff 42.67%");
    expect(remaining()).toBe("Remaining 4KB");
    event({ state: "Downloading", current_downloaded: 5120, total_size: 5120, file: "main.ff", total_size_remaining: 5120 });
    expect(remaining()).toBe("Remaining 0 Bytes");
    // A record without a count keeps the last text.
    event({ state: "Extracting", file: "main.ff" });
    expect(progressLine()).toBe("Extracting main.ff 100.00%");
    expect(remaining()).toBe("Remaining 0 Bytes");

    event({ state: "Done" });
    expect(button()?.textContent).toBe("Launch Game");
    expect(progressLine()).toBeNull();

    // The command has not answered yet: the next store change brings the install back.
    fake.emit("zelvo-running-ping", false);
    flushSync();
    expect(button()?.textContent).toBe("Installing...");
    expect(progressLine()).toBe("Extracting main.ff 0.00%");
  });

  it("the check after a failed update keeps the update's progress in view until it answers", async () => {
    await playIn(ZELVOState.UPDATING);
    fake.emit("zelvo-install-download-progress", { state: "Downloading", current_downloaded: 1024, total_size: 4096, file: "main.ff", total_size_remaining: 0 });
    fake.hold("check_is_zelvo_outdated");
    fake.pending("install_zelvo_wrapper")[0].reject("disk full");
    await settle();
    flushSync();
    expect(button()?.textContent).toBe("Checking for updates");
    expect(progressLine()).toBe("Downloading main.ff 25.00%");

    fake.pending("check_is_zelvo_outdated")[0].resolve([true, 0]);
    await settle();
    flushSync();
    expect(button()?.textContent).toBe("Requires Update");
    expect(progressLine()).toBeNull();
  });

  it("stops listening for progress when it is left", async () => {
    const { view } = await playIn(ZELVOState.INSTALLING);
    expect(fake.listenerCount("zelvo-install-download-progress")).toBe(1);
    view.unmount();
    expect(fake.listenerCount("zelvo-install-download-progress")).toBe(0);
  });

  it("with no game folder known, the button opens the folder dialog whatever its label", async () => {
    const { zelvoStore } = await playIn(ZELVOState.GAME_NOT_FOUND);
    fake.reply("get_zelvo_version_number", () => Promise.reject("missing field `game_path`"));
    await zelvoStore.updateRegion("EU1");
    await settle();
    expect(button()?.textContent).toBe("Install");
    await userEvent.click(button()!);
    expect(fake.dialogDefaultPaths).toHaveLength(1);
    expect(fake.invoked("install_zelvo_wrapper")).toEqual([]);
  });

  it.each([
    { name: "the button", click: () => button()!, invoked: "install_zelvo_wrapper" },
    { name: "the skip link", click: () => skip()!, invoked: "launch_zelvo" },
  ])("$name runs its action", async ({ click, invoked }) => {
    await playIn(ZELVOState.MUST_UPDATE);
    fake.hold("install_zelvo_wrapper").hold("launch_zelvo");
    await userEvent.click(click());
    expect(fake.invoked(invoked)).toHaveLength(1);
  });

  it("a disabled Checking for updates does nothing", async () => {
    const { view } = await playIn(ZELVOState.SCANNING);
    const mark = fake.journal.length;
    await userEvent.click(within(view.container).getByRole("button", { name: "Checking for updates" }));
    await settle();
    expect(fake.journal.slice(mark)).toEqual([]);
    expect(screen.queryByText("Checking for updates")).not.toBeNull();
  });
});
