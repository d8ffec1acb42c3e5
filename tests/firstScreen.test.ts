import { afterEach, describe, expect, it, vi } from "vitest";
import indexHtml from "../index.html?raw";
import firstLabelJs from "../public/first-label.js?raw";
import { afterNextPaint } from "../src/utils/firstPaint";
import { usePageLoads } from "./support/page";

// index.html's first screen, shown before any of the page's script runs, and the page that takes
// over from it.

const load = usePageLoads();

// Puts index.html's body into the document, as the engine parses it (its scripts do not run).
function showFirstScreen(): void {
  document.body.innerHTML = new DOMParser().parseFromString(indexHtml, "text/html").body.innerHTML;
}

const runFirstLabelScript = () => new Function(firstLabelJs)();
const firstLabelMarks = () => performance.getEntriesByName("zelvo-first-label").length;

// What a player sees of an element: its tag, attributes but ids, class tokens in any order, and
// its text; comments and blank text left out.
interface Shape {
  tag: string;
  attributes: string[];
  children: (Shape | string)[];
}
function shape(element: Element): Shape {
  const attributes = [...element.attributes]
    .filter((attribute) => attribute.name !== "id")
    .map((attribute) =>
      attribute.name === "class" ? `class=${attribute.value.split(/\s+/).filter(Boolean).sort().join(" ")}` : `${attribute.name}=${attribute.value}`,
    )
    .sort();
  const children: (Shape | string)[] = [];
  for (const child of element.childNodes) {
    if (child instanceof Element) children.push(shape(child));
    else if (child.nodeType === Node.TEXT_NODE && child.textContent?.trim()) children.push(child.textContent.trim());
  }
  return { tag: element.tagName.toLowerCase(), attributes, children };
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the first screen", () => {
  it("is the page's first render of the play page, but for the title bar's window buttons", async () => {
    showFirstScreen();
    const firstScreen = document.getElementById("first-screen");
    expect(firstScreen).not.toBeNull();
    const expected = shape(firstScreen!);

    const page = await load();
    const { default: App } = await import("../src/App.svelte");
    // The first render: no command has answered yet.
    const view = page.testing.render(App);
    const rendered = view.container.querySelector("main")!.cloneNode(true) as HTMLElement;
    rendered.normalize();
    rendered.querySelector("header .ml-auto")?.remove();
    expect(shape(rendered)).toEqual(expected);
  });

  it("on the play page its script marks the label once, and the play page marks it no more", async () => {
    showFirstScreen();
    runFirstLabelScript();
    expect(firstLabelMarks()).toBe(1);
    const page = await load();
    const { default: Play } = await import("../src/pages/Play.svelte");
    page.testing.render(Play);
    page.svelte.flushSync();
    expect(firstLabelMarks()).toBe(1);
  });

  it("on another path its script keeps only the title bar and leaves the mark to the play page", async () => {
    history.replaceState(null, "", "/settings");
    showFirstScreen();
    runFirstLabelScript();
    expect(firstLabelMarks()).toBe(0);
    expect(document.querySelector("#first-screen header")).not.toBeNull();
    expect(document.querySelector("#first-screen section")).toBeNull();
  });

  it("gives way to the page in the task that renders it", async () => {
    showFirstScreen();
    await load();
    await import("../src/start");
    expect(document.getElementById("first-screen")).toBeNull();
    expect(document.querySelectorAll("main")).toHaveLength(1);
    expect(document.getElementById("play-button")?.textContent).toBe("Select Game Directory");
  });
});

describe("afterNextPaint", () => {
  it("runs once the next frame has been painted: in a task after that frame's callbacks", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "requestAnimationFrame"] });
    try {
      const ran = vi.fn();
      afterNextPaint(ran);
      vi.advanceTimersToNextFrame();
      expect(ran).not.toHaveBeenCalled();
      vi.runOnlyPendingTimers();
      expect(ran).toHaveBeenCalledTimes(1);
      vi.advanceTimersToNextFrame();
      vi.runOnlyPendingTimers();
      expect(ran).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    { when: "the page is hidden", hiddenBefore: true },
    { when: "the page is hidden before its next frame", hiddenBefore: false },
  ])("runs at once, and once, when $when", ({ hiddenBefore }) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "requestAnimationFrame"] });
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue(hiddenBefore ? "hidden" : "visible");
    try {
      const ran = vi.fn();
      afterNextPaint(ran);
      if (!hiddenBefore) {
        expect(ran).not.toHaveBeenCalled();
        visibility.mockReturnValue("hidden");
        document.dispatchEvent(new Event("visibilitychange"));
      }
      expect(ran).toHaveBeenCalledTimes(1);
      vi.advanceTimersToNextFrame();
      vi.runOnlyPendingTimers();
      document.dispatchEvent(new Event("visibilitychange"));
      expect(ran).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
