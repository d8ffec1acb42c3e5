// window.zelvo, the page's one way to the native side. Injected by the shell into the top frame of
// its own page (zelvo://app/*) at document start, in the page's own script world.
//
//   invoke(name, args)          -> Promise: resolves with the success value, rejects with the error
//   listen(event, handler)      -> Promise of an unlisten function; handler({event, payload})
//   window.minimize(), window.close(), window.startDragging()
//   dialog.openFolder({defaultPath}) -> Promise of the picked folder's path or null
//   path.appDataDir()           -> Promise of the launcher's roaming data folder
//   shell.open(url)             -> opens an http(s) address in the system browser
//   store.load(name)            -> Promise of {get(key), set(key, value), save(), has(key),
//                                  delete(key), keys()}, each returning a Promise
//   analytics.track(name, props)
// Pressing the primary button on an element with the attribute data-zelvo-drag-region (outside
// links, buttons and form controls in it) moves the window.
//
// Calls leave as window.postMessage({__zelvo_ipc: <JSON text>}), which the relay in the isolated
// world hands to the native side; replies and events come back through window.__zelvo_ipc(<JSON
// text>), which only parses its argument: nothing the native side sends is run as script.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "zelvo")) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const success = nextId++;
    const error = nextId++;
    const entry = { resolve, reject, success, error };
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, success, error });
    } catch (e) {
      reject(String(e));
      return;
    }
    pending.set(success, entry);
    pending.set(error, entry);
    window.postMessage({ __zelvo_ipc: text }, "*");
  });

  const receive = (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      console.error("zelvo: unreadable message from the native side", e);
      return;
    }
    if (message.kind === "reply") {
      const entry = pending.get(message.ok ? message.success : message.error);
      if (!entry || entry.success !== message.success || entry.error !== message.error) return;
      pending.delete(entry.success);
      pending.delete(entry.error);
      (message.ok ? entry.resolve : entry.reject)(message.value);
    } else if (message.kind === "event") {
      const handlers = listeners.get(message.event);
      if (!handlers) return;
      for (const handler of [...handlers.values()]) {
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  };
  Object.defineProperty(window, "__zelvo_ipc", { value: receive });

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen needs a function");
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const handlers = listeners.get(name);
      if (handlers) handlers.delete(id);
    });
  };

  const plugin = (name) => (args) => invoke("plugin:" + name, args);
  const startDragging = plugin("window|start_dragging");
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-zelvo-drag-region]");
    if (!region) return;
    const control = e.target.closest("a, button, input, select, textarea, label, [data-zelvo-no-drag]");
    if (control && region.contains(control)) return;
    startDragging({}).catch(() => {});
  }, true);

  const store = (name) => {
    const path = String(name);
    const call = (command, args) => invoke("plugin:store|" + command, Object.assign({ path }, args));
    return Object.freeze({
      get: (key) => call("get", { key: String(key) }),
      set: (key, value) => call("set", { key: String(key), value: value === undefined ? null : value }),
      has: (key) => call("has", { key: String(key) }),
      delete: (key) => call("delete", { key: String(key) }),
      keys: () => call("keys", {}),
      save: () => call("save", {}),
    });
  };

  Object.defineProperty(window, "zelvo", {
    value: Object.freeze({
      invoke,
      listen,
      window: Object.freeze({
        minimize: () => plugin("window|minimize")({}),
        close: () => plugin("window|close")({}),
        startDragging: () => startDragging({}),
      }),
      dialog: Object.freeze({
        openFolder: (options) => plugin("dialog|open_folder")({
          defaultPath: options && options.defaultPath ? String(options.defaultPath) : null,
        }),
      }),
      path: Object.freeze({ appDataDir: () => plugin("path|app_data_dir")({}) }),
      shell: Object.freeze({ open: (url) => plugin("shell|open")({ url: String(url) }) }),
      store: Object.freeze({
        load: (name) => plugin("store|load")({ path: String(name) }).then(() => store(name)),
      }),
      analytics: Object.freeze({
        track: (name, props) => plugin("aptabase|track_event")({ name: String(name), props: props || {} }),
      }),
    }),
  });
})();
