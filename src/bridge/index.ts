import type { Bridge, CommandName, Commands, EventName, Events, SettingsFile } from "./types";

export type * from "./types";

// window.zelvo as the shell injects it into the page (native/src/bridge/page_api.js).
export interface PageApi {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): Promise<() => void>;
  window: { minimize(): Promise<unknown>; close(): Promise<unknown>; startDragging(): Promise<unknown> };
  dialog: { openFolder(options: { defaultPath?: string }): Promise<string | null> };
  path: { appDataDir(): Promise<string> };
  shell: { open(url: string): Promise<unknown> };
  store: { load(name: string): Promise<SettingsFile> };
  analytics: { track(name: string, props?: object): Promise<unknown> };
}

declare global {
  interface Window {
    zelvo: PageApi;
  }
}

// Looked up at each call: the shell defines window.zelvo before the page's first script runs, and
// tests put their fake there.
const api = (): PageApi => window.zelvo;

export const bridge: Bridge = {
  invoke<K extends CommandName>(command: K, ...args: unknown[]) {
    return api().invoke(command, args[0] as object | undefined) as Promise<Commands[K]["result"]>;
  },
  listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void) {
    return api().listen(event, (message) => handler(message.payload as Events[E]));
  },
  minimizeWindow: () => api().window.minimize(),
  closeWindow: () => api().window.close(),
  openFolder: (defaultPath) => api().dialog.openFolder({ defaultPath }),
  appDataDir: () => api().path.appDataDir(),
  openUrl: (url) => api().shell.open(url),
  loadSettings: (name) => api().store.load(name),
  track(name, props) {
    api()
      .analytics.track(name, props ?? {})
      .catch((error: unknown) => console.warn("usage event not sent:", name, error));
  },
  alert: (text) => window.alert(text),
};
