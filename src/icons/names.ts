// Every icon the page shows. The build bundles exactly these from the installed icon sets, each as
// the <svg> that draws it (and fails on a name they do not hold); the page never asks an icon
// service for anything.
export const icons = {
  minimize: "fluent:minimize-16-filled",
  close: "iconamoon:close-fill",
  folder: "material-symbols:folder",
} as const;

export type IconName = (typeof icons)[keyof typeof icons];
