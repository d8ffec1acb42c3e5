// The relay, injected into the isolated script world that holds the native message handler (page
// scripts cannot reach the handler). Only messages that the top frame's own window posted are
// passed on: a frame's postMessage to its parent has the frame as its source.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zelvo;
  if (!handler || window.top !== window) return;
  window.addEventListener("message", (e) => {
    if (e.source !== window) return;
    const data = e.data;
    if (data === null || typeof data !== "object" || typeof data.__zelvo_ipc !== "string") return;
    handler.postMessage(data.__zelvo_ipc);
  });
})();
