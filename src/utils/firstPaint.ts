// Sets data-first-paint="done" on the root once the page has been painted, which brings in what
// app.css holds back from the first paint (the background picture, the whole font stack). The
// callback of the next frame runs before that frame is painted, a task it queues runs after.
export function markFirstPaint(root: HTMLElement = document.documentElement): void {
  requestAnimationFrame(() => {
    setTimeout(() => {
      root.dataset.firstPaint = "done";
    });
  });
}
