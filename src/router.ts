import { writable, type Readable } from "svelte/store";

// The page's path, and navigation inside the page with the history API.
const path = writable(typeof location === "undefined" ? "/" : location.pathname);
export const currentPath: Readable<string> = path;

export function navigate(to: string): void {
  if (to === location.pathname + location.search + location.hash) return;
  history.pushState(null, "", to);
  path.set(location.pathname);
}

// A link to a page of this app: an href with no scheme and no host, opened in this window.
function appLink(event: MouseEvent): HTMLAnchorElement | null {
  if (event.defaultPrevented || event.button !== 0) return null;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return null;
  const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!(anchor instanceof HTMLAnchorElement)) return null;
  const href = anchor.getAttribute("href") ?? "";
  if (/^[a-z][a-z0-9+.-]*:/i.test(href) || href.startsWith("//")) return null;
  if ((anchor.target && anchor.target !== "_self") || anchor.hasAttribute("download")) return null;
  return anchor;
}

// Follows the path on back and forward, and turns clicks on app links into navigation without
// a reload. Returns the function that stops both.
export function startRouter(root: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    const anchor = appLink(event);
    if (!anchor) return;
    event.preventDefault();
    const url = new URL(anchor.href, location.href);
    navigate(url.pathname + url.search + url.hash);
  };
  const onPopState = () => path.set(location.pathname);
  root.addEventListener("click", onClick);
  window.addEventListener("popstate", onPopState);
  return () => {
    root.removeEventListener("click", onClick);
    window.removeEventListener("popstate", onPopState);
  };
}
