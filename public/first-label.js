// Runs as the parser reaches it, at the end of index.html's first screen, and so once the style
// sheets before it have loaded: the play button's label is in the document, styled, and the next
// frame shows it. That is the start-up mark "zelvo-first-label" (src/utils/startupMark.ts). The
// first screen is the play page's; a load of another of the page's paths keeps only its title bar
// and leaves the mark to the play page, should it be shown.
(() => {
  "use strict";
  if (location.pathname === "/") performance.mark("zelvo-first-label");
  else document.querySelector("#first-screen > section")?.remove();
})();
