// Runs `callback` once the page's next frame has been painted: the callback of the next frame runs
// before that frame is painted, a task it queues runs after. A page that is not shown paints no
// frames (a minimized window): there, and as soon as the page is hidden before its next frame,
// `callback` runs at once, so that nothing waits on a frame that may never come.
export function afterNextPaint(callback: () => void, doc: Document = document): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    doc.removeEventListener("visibilitychange", onHidden);
    callback();
  };
  const onHidden = () => {
    if (doc.visibilityState === "hidden") run();
  };
  if (doc.visibilityState === "hidden") {
    run();
    return;
  }
  doc.addEventListener("visibilitychange", onHidden);
  requestAnimationFrame(() => setTimeout(run));
}

// Sets data-first-paint="done" on the root once the page has been painted, which brings in what
// app.css holds back from the first paint (the background picture, the whole font stack).
export function markFirstPaint(root: HTMLElement = document.documentElement): void {
  afterNextPaint(() => {
    root.dataset.firstPaint = "done";
  }, root.ownerDocument);
}
