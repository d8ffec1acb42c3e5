// Every icon the page shows. The build bundles exactly these from the installed icon sets (and
// fails on a name they do not hold); the page never asks an icon service for anything.
export const icons = {
  minimize: "fluent:minimize-16-filled",
  close: "iconamoon:close-fill",
  folder: "material-symbols:folder",
} as const;
