// The placeholder page: calls the launcher's commands through the bridge that the shell injects
// (window.zelvo) and shows what comes back, until the real front end replaces it.
//
//   window.zelvo.invoke(name, args)   -> Promise of the command's JSON value; rejects with its error text
//   window.zelvo.listen(event, fn)    -> Promise of an unlisten function; fn receives {event, payload}
//   window.zelvo.window.minimize(), window.zelvo.window.close()
//
// Once the listeners, the buttons and the first answers are in place the page sets
// document.documentElement.dataset.ready = "true", which tests wait on.
//
// window.__zelvoEventLog keeps the first events the page received with their arrival times, for
// tests that check when the launcher starts sending: {listeningSince, events: [{event, at,
// payload}]}, times from performance.now(); listeningSince is null until every listener is in
// place. Only the first 64 events are kept, so that it stays small however long the page is open.

const bridge = window.zelvo;

// Every command the page offers; the first two are asked on load.
const commands = [
  "get_host_os",
  "find_game_install_location",
  "verify_install_location",
  "get_zelvo_version_number",
  "check_is_zelvo_outdated",
  "get_server_player_count",
  "is_debug_mode",
  "show_notification",
  "install_zelvo_wrapper",
  "update_zelvo",
  "launch_zelvo",
];

const events = ["backend-ping", "zelvo-running-ping", "zelvo-statistics"];

const unavailable = "bridge not available";

const eventLogSize = 64;
const eventLog = { listeningSince: null, events: [] };
window.__zelvoEventLog = eventLog;

function record(event, payload) {
  if (eventLog.events.length < eventLogSize) {
    eventLog.events.push({ event, at: performance.now(), payload });
  }
}

function element(id) {
  return document.getElementById(id);
}

function text(value, indent) {
  if (value === undefined) {
    return "undefined";
  }
  return typeof value === "string" ? value : JSON.stringify(value, null, indent);
}

// Shows an answer: { value } or { error }.
function show(target, answer, { label = "", indent = 0 } = {}) {
  const failed = "error" in answer;
  const body = failed ? `error: ${text(answer.error)}` : text(answer.value, indent);
  target.textContent = label ? `${label}:\n${body}` : body;
  target.title = body;
  target.classList.toggle("failed", failed);
}

async function ask(name, args) {
  if (!bridge) {
    return { error: unavailable };
  }
  try {
    return { value: await bridge.invoke(name, args) };
  } catch (error) {
    return { error: error instanceof Error ? error.message : error };
  } finally {
    // When the first answer arrived, in milliseconds since the epoch: the start-up benchmark reads it.
    window.__zelvoFirstAnswerAt ??= performance.timeOrigin + performance.now();
  }
}

function addCommandButtons() {
  const field = element("arguments");
  const answer = element("answer");
  const list = element("commands");
  for (const name of commands) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = name;
    button.addEventListener("click", async () => {
      let args;
      try {
        args = field.value.trim() === "" ? {} : JSON.parse(field.value);
      } catch (error) {
        show(answer, { error: `arguments are not JSON: ${error.message}` });
        return;
      }
      answer.textContent = `${name}…`;
      answer.classList.remove("failed");
      show(answer, await ask(name, args), { label: name, indent: 2 });
    });
    list.append(button);
  }
}

async function listenToEvents() {
  const list = element("events");
  for (const name of events) {
    const term = document.createElement("dt");
    term.textContent = name;
    const value = document.createElement("dd");
    value.textContent = bridge ? "none yet" : unavailable;
    list.append(term, value);
    if (bridge) {
      await bridge.listen(name, ({ event, payload }) => {
        record(event, payload);
        show(value, { value: payload });
      });
    }
  }
  if (bridge) {
    eventLog.listeningSince = performance.now();
  }
}

function addWindowControls() {
  element("minimize").addEventListener("click", () => bridge?.window.minimize());
  element("close").addEventListener("click", () => bridge?.window.close());
}

async function start() {
  const state = element("bridge-state");
  state.textContent = bridge ? "bridge connected" : unavailable;
  state.classList.toggle("failed", !bridge);
  addWindowControls();
  addCommandButtons();
  try {
    await listenToEvents();
  } catch (error) {
    show(state, { error: error instanceof Error ? error.message : error });
  }
  const [os, location] = await Promise.all([ask("get_host_os", {}), ask("find_game_install_location", {})]);
  show(element("host-os"), os);
  show(element("install-location"), location);
  document.documentElement.dataset.ready = "true";
}

start();
