import { afterNextPaint } from "./utils/firstPaint";

// The page's entry, as small as it can be. The window's first screen is index.html's own markup,
// styled by firstScreen.css and painted before any of the page's script has run
// (public/first-label.js marks its label). Once that screen has been painted, the page proper
// (start.ts, a chunk of its own, with the page's whole style sheet, app.css, which is in place
// before it runs) is fetched and takes over: its first render shows the same screen in the same
// place, so the player sees no change but the page coming alive.
afterNextPaint(() => {
  import("./start").catch((error: unknown) => console.error("the page did not start:", error));
});
