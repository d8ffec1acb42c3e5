import { afterEach, beforeEach, vi } from "vitest";
import { startupAnswers } from "./drive";
import { FakePageApi } from "./fakePageApi";

// One page load per test: the page's modules (and so its store) are loaded afresh, with the
// renderer and Svelte's runtime, so that components and renderer share one runtime.
export interface PageLoad {
  fake: FakePageApi;
  testing: typeof import("@testing-library/svelte");
  svelte: typeof import("svelte");
  stores: typeof import("../../src/stores/stores");
}

export function usePageLoads(): () => Promise<PageLoad> {
  let cleanup: (() => void) | undefined;
  let fake: FakePageApi;
  beforeEach(() => {
    vi.resetModules();
    fake = startupAnswers(new FakePageApi().install());
    for (const level of ["log", "info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    performance.clearMarks();
    history.replaceState(null, "", "/");
  });
  afterEach(() => {
    cleanup?.();
    cleanup = undefined;
    vi.restoreAllMocks();
  });
  return async () => {
    const testing = await import("@testing-library/svelte");
    cleanup = testing.cleanup;
    return { fake, testing, svelte: await import("svelte"), stores: await import("../../src/stores/stores") };
  };
}
