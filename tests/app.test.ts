import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { SETTINGS_FILE } from "../src/stores/stores";
import { settle } from "./support/fakePageApi";
import { usePageLoads } from "./support/page";

const load = usePageLoads();

async function openApp() {
  const page = await load();
  page.fake.fail("find_game_install_location", "no Steam");
  const { default: App } = await import("../src/App.svelte");
  const view = page.testing.render(App);
  await settle();
  return { ...page, view };
}

describe("the title bar and routes", () => {
  it("its links switch pages without a reload and send tab_switch with the path", async () => {
    const { fake, view } = await openApp();
    const link = (text: string) => view.getByRole("link", { name: text });
    expect(view.queryByText("ZELVO-Mod")).not.toBeNull();
    const unloads: Event[] = [];
    window.addEventListener("beforeunload", (event) => unloads.push(event));

    await userEvent.click(link("SETTINGS"));
    expect(location.pathname).toBe("/settings");
    expect(view.container.querySelector("select#countries")).not.toBeNull();
    expect(view.queryByText("ZELVO-Mod")).toBeNull();

    await userEvent.click(link("ABOUT"));
    expect(view.queryByText("Developers")).not.toBeNull();
    await userEvent.click(link("PLAY"));
    expect(view.queryByText("ZELVO-Mod")).not.toBeNull();

    expect(fake.tracked).toEqual(["/settings", "/about", "/"].map((name) => ({ name: "tab_switch", props: { name } })));
    expect(unloads).toEqual([]);
    // The store was started once, by the root component.
    expect(fake.invoked("is_debug_mode")).toHaveLength(1);
  });

  it("minimizes, and closes after sending app_exited; the bar is the drag region", async () => {
    const { fake, view } = await openApp();
    expect(view.container.querySelector("header [data-zelvo-drag-region]")).not.toBeNull();
    // Each button draws its bundled icon inline, as SVG (not HTML) elements.
    for (const name of ["Minimize", "Close"]) {
      const svg = view.getByRole("button", { name }).querySelector("svg");
      expect(svg?.getAttribute("viewBox")).toMatch(/^0 0 \d+ \d+$/);
      expect(svg?.querySelector("path")?.namespaceURI).toBe("http://www.w3.org/2000/svg");
    }
    const mark = fake.journal.length;
    await userEvent.click(view.getByRole("button", { name: "Minimize" }));
    await userEvent.click(view.getByRole("button", { name: "Close" }));
    expect(fake.journal.slice(mark)).toEqual(["minimize", "track app_exited", "close"]);
  });

  it("about opens its links in the system browser", async () => {
    const { fake, view } = await openApp();
    await userEvent.click(view.getByRole("link", { name: "ABOUT" }));
    await userEvent.click(view.getByRole("button", { name: "Mira Kestrel" }));
    expect(fake.journal.at(-1)).toMatch(/^open https:\/\//);
    expect(view.container.textContent).toMatch(/Special thanks to:\s+Lio Brenner, Sabine Orrow, Kaz Teller, Wren Alcott\s*$/);
  });
});

describe("the settings page", () => {
  it("shows the defaults, stores a changed region and switch, and opens the dialog from the location box", async () => {
    const { fake, view } = await openApp();
    await userEvent.click(view.getByRole("link", { name: "SETTINGS" }));
    const select = view.container.querySelector<HTMLSelectElement>("select#countries")!;
    const toggle = view.container.querySelector<HTMLInputElement>("input#additional_content")!;
    expect(select.selectedOptions[0].textContent).toBe("US - Virginia");
    expect(toggle.checked).toBe(false);
    expect(view.getByText("MW2:CR Maps (~30GB)")).not.toBeNull();
    expect(fake.files.get(SETTINGS_FILE)?.has("game-region")).toBe(false);

    await userEvent.selectOptions(select, "EU1");
    await userEvent.click(toggle);
    await settle();
    expect(fake.saved.get(SETTINGS_FILE)).toMatchObject({ "game-region": { value: "EU1" }, "additional-content": { value: true } });

    await userEvent.click(view.getByRole("textbox", { name: "Game folder" }));
    expect(fake.dialogDefaultPaths).toHaveLength(1);
  });

  async function openSettings(region: string) {
    const page = await load();
    page.fake
      .setting(SETTINGS_FILE, "game-install", { value: { game_path: "/games/MWR", install_type: "STEAM" } })
      .setting(SETTINGS_FILE, "game-region", { value: region })
      .setting(SETTINGS_FILE, "additional-content", { value: true })
      .reply("verify_install_location", true);
    history.replaceState(null, "", "/settings");
    page.stores.initialize();
    await settle();
    const { default: Settings } = await import("../src/pages/Settings.svelte");
    return { ...page, view: page.testing.render(Settings) };
  }

  it.each([
    { stored: "EU1", shown: "EU1", text: "EU - London" },
    { stored: "US2", shown: "US2", text: "US - Virginia" },
    { stored: "AP3", shown: "US2", text: "US - Virginia" },
    { stored: "", shown: "US2", text: "US - Virginia" },
  ])("starts from the stored switch and folder, and the stored region $stored shows $text", async ({ stored, shown, text }) => {
    const { view } = await openSettings(stored);
    const select = view.container.querySelector<HTMLSelectElement>("select#countries")!;
    expect(select.value).toBe(shown);
    expect(select.selectedOptions[0]?.textContent).toBe(text);
    expect(view.container.querySelector<HTMLInputElement>("input#additional_content")!.checked).toBe(true);
    expect((view.getByRole("textbox", { name: "Game folder" }) as HTMLInputElement).value).toBe("/games/MWR");
  });

  it.each([
    { name: "the location box", control: "textbox" as const, label: "Game folder" },
    { name: "the folder button", control: "button" as const, label: "Choose the game folder" },
  ])("a folder picked from $name shows in the location box at once", async ({ control, label }) => {
    const { fake, view, svelte } = await openSettings("EU1");
    fake.pickedFolder = "/picked/MWR";
    fake.reply("verify_install_location", true).hold("get_zelvo_version_number");
    await userEvent.click(view.getByRole(control, { name: label }));
    await settle();
    svelte.flushSync();
    expect((view.getByRole("textbox", { name: "Game folder" }) as HTMLInputElement).value).toBe("/picked/MWR");
  });
});
