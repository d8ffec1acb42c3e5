// The launcher's install, update and launch state machine: the play page draws its button from it.
export enum ZELVOState {
  SCANNING = "SCANNING",
  GAME_NOT_FOUND = "GAME_NOT_FOUND",
  INSTALL = "INSTALL",
  INSTALLING = "INSTALLING",
  MUST_UPDATE = "MUST_UPDATE",
  UPDATING = "UPDATING",
  READY_TO_PLAY = "READY_TO_PLAY",
}
