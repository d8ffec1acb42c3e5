// The start-up mark "zelvo-first-label": the moment the play button's label is first in the
// document, styled, for the next frame to show; once per page load. index.html's first screen sets
// it (public/first-label.js) when the page loads on the play page; otherwise the play page does,
// the first time it shows its button (active or "Checking for updates"). The start-up benchmark
// measures up to this mark.
export function markFirstLabel(): void {
  if (performance.getEntriesByName("zelvo-first-label").length > 0) return;
  performance.mark("zelvo-first-label");
}
