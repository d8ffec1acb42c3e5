import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";
import { svelteTesting } from "@testing-library/svelte/vite";
import { getIconData, iconToSVG } from "@iconify/utils";
import type { IconifyJSON } from "@iconify/types";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { icons } from "./src/icons/names.ts";

const require = createRequire(import.meta.url);
const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };

// virtual:zelvo-icons: each icon in src/icons/names.ts as the <svg> that draws it, its viewBox
// and contents, taken from the installed @iconify-json packages. A name that a set does not hold
// fails the build.
function bundledIcons(): Plugin {
  const id = "virtual:zelvo-icons";
  return {
    name: "zelvo-icons",
    resolveId: (source) => (source === id ? "\0" + id : undefined),
    load(loaded) {
      if (loaded !== "\0" + id) return undefined;
      const sets = new Map<string, IconifyJSON>();
      const drawn: Record<string, { viewBox: string; body: string }> = {};
      for (const name of Object.values(icons)) {
        const [prefix, icon] = name.split(":");
        if (!prefix || !icon) this.error(`icon name "${name}" is not "prefix:name"`);
        let set = sets.get(prefix);
        if (!set) {
          const file = require.resolve(`@iconify-json/${prefix}/icons.json`);
          this.addWatchFile(file);
          set = JSON.parse(readFileSync(file, "utf8")) as IconifyJSON;
          sets.set(prefix, set);
        }
        const data = getIconData(set, icon);
        if (!data) this.error(`icon set "${prefix}" has no icon ${icon}`);
        const { attributes, body } = iconToSVG(data);
        drawn[name] = { viewBox: attributes.viewBox, body };
      }
      return `export default ${JSON.stringify(drawn)};`;
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [tailwindcss(), svelte(), bundledIcons(), ...(mode === "test" ? [svelteTesting()] : [])],
  define: {
    __ZELVO_RELEASE__: JSON.stringify(`zelvo-launcher-page@${pkg.version}`),
    // Parts of the crash-reporting client the page never uses: its debug logging, and the
    // recording of iframes (the page allows none).
    __SENTRY_DEBUG__: "false",
    __RRWEB_EXCLUDE_IFRAME__: "true",
    __RRWEB_EXCLUDE_SHADOW_DOM__: "true",
    __SENTRY_EXCLUDE_REPLAY_WORKER__: "true",
  },
  build: {
    sourcemap: true,
    // The page is served from the executable: index.html with its first screen, what the first
    // paint waits for (the first screen's small style sheet, src/firstScreen.css, and
    // public/first-label.js), the entry script (src/main.ts, small), and what comes once the
    // first screen has been painted: the page's own script (src/start.ts, a chunk of its own) with
    // the page's whole style sheet (src/app.css), and the background picture as a file of its own
    // (inlined, a style sheet would carry it).
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
    // A file's first test pays for importing and compiling the page; on a machine busy with a
    // parallel build that alone can pass vitest's 5 s default. A hung test still ends.
    testTimeout: 30_000,
  },
}));
