// Generated from the launcher's native record at build time (native/tools/generate_bindings.cpp).
// Do not edit: change the record and rebuild.

import type { InstallProgressState } from "./InstallProgressState";

export type InstallProgress = {
  current_downloaded: bigint;
  total_size: bigint;
  state: InstallProgressState;
  file: string;
  total_size_remaining: bigint;
};
