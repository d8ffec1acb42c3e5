/// <reference types="svelte" />
/// <reference types="vite/client" />

interface ImportMetaEnv {
  // The page's own crash-reporting DSN; empty turns crash reporting off.
  readonly VITE_ZELVO_SENTRY_DSN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

declare const __ZELVO_RELEASE__: string;

declare module "virtual:zelvo-icons" {
  // By icon name: the viewBox and the contents of the <svg> that draws the icon.
  const drawn: Record<string, { viewBox: string; body: string }>;
  export default drawn;
}
