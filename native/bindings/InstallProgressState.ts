// Generated from the launcher's native record at build time (native/tools/generate_bindings.cpp).
// Do not edit: change the record and rebuild.

export type InstallProgressState = "Downloading" | "Extracting" | "Done";
