// How a game folder was found. The texts must stay those of the native InstallType: the native
// reader compares them exactly.
export enum InstallType {
  STEAM = "STEAM",
  UNKNOWN = "UNKNOWN",
}
