let marked = false;

// Marks the moment the play page first shows its button (active or "Checking for updates"), once
// per page load: the start-up benchmark measures up to this mark.
export function markFirstLabel(): void {
  if (marked) return;
  marked = true;
  performance.mark("zelvo-first-label");
}
