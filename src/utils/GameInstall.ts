import type { InstallType } from "./InstallType";

// The game folder in use and how it was found; sent as `gameInstall` with every game command.
// No `game_path` means that no folder is known yet: JSON drops the undefined key, and the native
// side rejects such a record.
export interface GameInstall {
  game_path?: string;
  install_type: InstallType;
}
