import "./app.css";
import * as Sentry from "@sentry/svelte";
import { mount } from "svelte";
import App from "./App.svelte";
import { markFirstPaint } from "./utils/firstPaint";

// The page proper, which takes over the window from index.html's first screen (see main.ts).

// The page's own crash reporting; a build without a DSN reports nothing.
const dsn = import.meta.env.VITE_ZELVO_SENTRY_DSN;
if (dsn) {
  Sentry.init({
    dsn,
    release: __ZELVO_RELEASE__,
    integrations: [Sentry.browserTracingIntegration()],
    tracesSampleRate: 1.0,
    tracePropagationTargets: ["localhost", "0.0.0.0", "127.0.0.1"],
    replaysSessionSampleRate: 0.1,
    replaysOnErrorSampleRate: 1.0,
  });
  // The session recorder is a third of the client: it is a chunk of its own, loaded once the
  // page has started, and takes its sample rates from the options above.
  import("@sentry/replay")
    .then(({ replayIntegration }) => Sentry.addIntegration(replayIntegration()))
    .catch((error: unknown) => console.error("session replay not started:", error));
}

// The first screen goes in the same task as the page's first render comes: no frame shows both,
// or neither.
export const app = mount(App, { target: document.body });
document.getElementById("first-screen")?.remove();
markFirstPaint();
