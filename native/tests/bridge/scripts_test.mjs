// The page's side of the bridge (window.zelvo and the relay), run in node against a stand-in window:
// what the page sends, how replies and events come back, and what the relay lets through.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const pageApi = readFileSync(process.env.ZELVO_PAGE_API_JS, "utf8");
const relay = readFileSync(process.env.ZELVO_RELAY_JS, "utf8");

class Element {
  constructor(attributes = {}, parent = null, tag = "div") {
    this.attributes = attributes;
    this.parent = parent;
    this.tag = tag;
  }
  matches(selector) {
    return selector.split(",").some((one) => {
      one = one.trim();
      if (one.startsWith("[")) return Object.hasOwn(this.attributes, one.slice(1, -1));
      return one === this.tag;
    });
  }
  closest(selector) {
    for (let node = this; node; node = node.parent) if (node.matches(selector)) return node;
    return null;
  }
  contains(other) {
    for (let node = other; node; node = node.parent) if (node === this) return true;
    return false;
  }
}

// A window whose postMessage delivers to its "message" listeners, as a browser does (later, with
// the window as the source), and whose relay hands messages to `native`.
function makeWindow() {
  const listeners = { message: [], mousedown: [] };
  const native = [];
  const window = {
    Object, JSON, Promise, Map, String, console,
    Element,
    document: { addEventListener: (type, fn) => listeners[type].push(fn) },
    addEventListener: (type, fn) => listeners[type].push(fn),
    postMessage(data) {
      const copy = structuredClone(data);
      setImmediate(() => listeners.message.forEach((fn) => fn({ source: self, data: copy })));
    },
    webkit: { messageHandlers: { zelvo: { postMessage: (text) => native.push(JSON.parse(text)) } } },
  };
  window.window = window;
  window.top = window;
  const context = vm.createContext(window);
  // Scripts in the context see its global as `window`: that is the source of the window's own posts.
  const self = vm.runInContext("window", context);
  vm.runInContext(pageApi, context);
  vm.runInContext(relay, context);
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const deliver = (message) => window.__zelvo_ipc(JSON.stringify(message));
  return { window, self, native, listeners, settle, deliver };
}

test("a call reaches the native side once, and its reply settles it once", async () => {
  const { window, native, settle, deliver } = makeWindow();
  const first = window.zelvo.invoke("get_host_os");
  const second = window.zelvo.invoke("check_is_zelvo_outdated", { gameRegion: "EU1" });
  await settle();
  assert.equal(native.length, 2);
  assert.deepEqual(native[0], { cmd: "get_host_os", args: {}, success: native[0].success, error: native[0].error });
  assert.deepEqual(native[1].args, { gameRegion: "EU1" });
  const ids = new Set(native.flatMap((m) => [m.success, m.error]));
  assert.equal(ids.size, 4);

  // A reply that names ids of two different calls belongs to neither.
  deliver({ kind: "reply", success: native[1].success, error: native[0].error, ok: true, value: "mixed" });
  deliver({ kind: "reply", success: native[1].success, error: native[1].error, ok: false, value: "no mirror" });
  deliver({ kind: "reply", success: native[0].success, error: native[0].error, ok: true, value: "windows" });
  // A later reply to a settled call changes nothing.
  deliver({ kind: "reply", success: native[0].success, error: native[0].error, ok: false, value: "again" });
  assert.equal(await first, "windows");
  await assert.rejects(second, (error) => error === "no mirror");
});

test("values reach the page as data, never as script", async () => {
  const { window, native, settle, deliver } = makeWindow();
  const hostile = `</script><script>window.__pwned = 1</script>"' \`\${1}\` \u2028`;
  const call = window.zelvo.invoke(hostile, { value: hostile });
  await settle();
  assert.equal(native[0].cmd, hostile);
  assert.equal(native[0].args.value, hostile);
  deliver({ kind: "reply", success: native[0].success, error: native[0].error, ok: true, value: { nested: [hostile] } });
  assert.deepEqual(await call, { nested: [hostile] });
  window.__zelvo_ipc("not JSON at all </script>");
  assert.equal(window.__pwned, undefined);
});

test("events reach the listeners of their name until they unlisten", async () => {
  const { window, deliver } = makeWindow();
  const seen = [];
  const unlisten = await window.zelvo.listen("backend-ping", (e) => seen.push(["a", e.event, e.payload]));
  await window.zelvo.listen("backend-ping", () => {
    throw new Error("a failing listener does not stop the others");
  });
  await window.zelvo.listen("backend-ping", (e) => seen.push(["b", e.payload]));
  await window.zelvo.listen("zelvo-statistics", (e) => seen.push(["s", e.payload]));
  const error = console.error;
  console.error = () => {};
  deliver({ kind: "event", event: "backend-ping", payload: "ping" });
  unlisten();
  deliver({ kind: "event", event: "backend-ping", payload: "pong" });
  deliver({ kind: "event", event: "zelvo-running-ping", payload: true });
  deliver({ kind: "event", event: "zelvo-statistics", payload: { Ok: [1, 2] } });
  console.error = error;
  assert.deepEqual(seen, [["a", "backend-ping", "ping"], ["b", "ping"], ["b", "pong"], ["s", { Ok: [1, 2] }]]);
});

test("the relay passes on only what the top window itself posted", async () => {
  const { self, native, listeners, settle } = makeWindow();
  const frame = {};
  const send = (source, data) => listeners.message.forEach((fn) => fn({ source, data }));
  const forged = JSON.stringify({ cmd: "launch_zelvo", args: {}, success: 1, error: 2 });
  send(frame, { __zelvo_ipc: forged });
  send(self, { __zelvo_ipc: { not: "a text" } });
  send(self, "plain text");
  send(self, null);
  await settle();
  assert.equal(native.length, 0);
  send(self, { __zelvo_ipc: forged });
  assert.equal(native.length, 1);
});

test("window.zelvo cannot be replaced, and a second injection keeps the first", () => {
  const { window } = makeWindow();
  const bridge = window.zelvo;
  assert.throws(() => vm.runInContext('"use strict"; window.zelvo = {};', vm.createContext(window)));
  vm.runInContext(pageApi, vm.createContext(window));
  assert.equal(window.zelvo, bridge);
  assert.ok(Object.isFrozen(bridge) && Object.isFrozen(bridge.store));
});

test("pressing on the drag region, outside its controls, moves the window", async () => {
  const { listeners, native, settle } = makeWindow();
  const bar = new Element({ "data-zelvo-drag-region": "" });
  const title = new Element({}, bar);
  const button = new Element({}, bar, "button");
  const icon = new Element({}, button);
  const elsewhere = new Element({});
  const press = (target, button = 0) => listeners.mousedown.forEach((fn) => fn({ target, button }));
  press(title);
  press(icon);
  press(elsewhere);
  press(title, 2);
  await settle();
  assert.deepEqual(native.map((m) => m.cmd), ["plugin:window|start_dragging"]);
});
