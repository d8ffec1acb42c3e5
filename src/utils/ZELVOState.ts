// The launcher's install, update and launch state machine. What each state means (the play
// button it draws and what a click on it does) is STATES; every change of state is a move that
// transition() reads from STATES.
export enum ZELVOState {
  SCANNING = "SCANNING",
  GAME_NOT_FOUND = "GAME_NOT_FOUND",
  INSTALL = "INSTALL",
  INSTALLING = "INSTALLING",
  MUST_UPDATE = "MUST_UPDATE",
  UPDATING = "UPDATING",
  READY_TO_PLAY = "READY_TO_PLAY",
}

// What the play button does when clicked in a state (the store's LaunchGame runs it).
export type Click = "pick-folder" | "install" | "update" | "launch" | "nothing";

// What moves the state:
// - "folder-found": start-up found the game folder, or the player picked one; it is checked next.
// - "version-unreadable": the version check found no readable mod executable.
// - "version-read": it read one, and the outdated check runs.
// - "outdated" / "up-to-date": the outdated check's answer.
// - "install-started": the click's install or update claimed the folder and starts.
// - "install-failed": its command failed.
export type StateEvent =
  | "folder-found"
  | "version-unreadable"
  | "version-read"
  | "outdated"
  | "up-to-date"
  | "install-started"
  | "install-failed";

export interface StateMeaning {
  // The play button's text.
  label: string;
  // A disabled button takes no clicks.
  enabled: boolean;
  click: Click;
  // Whether the install's progress bar shows; "kept": it stays as it was in the state before.
  progressBar: boolean | "kept";
  // Whether the link that starts the game without the update shows.
  skipLink: boolean;
  // The state each event leads to; an event not listed leaves the state and the record as they are.
  moves: Readonly<Partial<Record<StateEvent, ZELVOState>>>;
}

// The version check's answers and a found folder move every state alike. Whether they may move it
// at all is the store's to decide: while an install holds the game folder, only its own events do.
const CHECK_MOVES = {
  "folder-found": ZELVOState.MUST_UPDATE,
  "version-unreadable": ZELVOState.INSTALL,
  "version-read": ZELVOState.SCANNING,
  outdated: ZELVOState.MUST_UPDATE,
  "up-to-date": ZELVOState.READY_TO_PLAY,
} as const satisfies Partial<Record<StateEvent, ZELVOState>>;

export const STATES: Readonly<Record<ZELVOState, StateMeaning>> = {
  // The check after an update that failed runs with that update's last progress still in view.
  [ZELVOState.SCANNING]: {
    label: "Checking for updates",
    enabled: false,
    click: "nothing",
    progressBar: "kept",
    skipLink: false,
    moves: CHECK_MOVES,
  },
  [ZELVOState.GAME_NOT_FOUND]: {
    label: "Select Game Directory",
    enabled: true,
    click: "pick-folder",
    progressBar: false,
    skipLink: false,
    moves: CHECK_MOVES,
  },
  [ZELVOState.INSTALL]: {
    label: "Install",
    enabled: true,
    click: "install",
    progressBar: false,
    skipLink: false,
    moves: { ...CHECK_MOVES, "install-started": ZELVOState.INSTALLING },
  },
  // A failed install goes back to INSTALL at once; a successful one stays until the check after it.
  [ZELVOState.INSTALLING]: {
    label: "Installing...",
    enabled: true,
    click: "nothing",
    progressBar: true,
    skipLink: false,
    moves: { ...CHECK_MOVES, "install-failed": ZELVOState.INSTALL },
  },
  [ZELVOState.MUST_UPDATE]: {
    label: "Requires Update",
    enabled: true,
    click: "update",
    progressBar: false,
    skipLink: true,
    moves: { ...CHECK_MOVES, "install-started": ZELVOState.UPDATING },
  },
  // An update stays UPDATING whatever its answer, until the check after it.
  [ZELVOState.UPDATING]: {
    label: "Updating...",
    enabled: true,
    click: "nothing",
    progressBar: true,
    skipLink: false,
    moves: CHECK_MOVES,
  },
  [ZELVOState.READY_TO_PLAY]: {
    label: "Launch Game",
    enabled: true,
    click: "launch",
    progressBar: false,
    skipLink: false,
    moves: CHECK_MOVES,
  },
};

// The state that `event` moves `from` to; undefined when it does not move it.
export function transition(from: ZELVOState, event: StateEvent): ZELVOState | undefined {
  return STATES[from].moves[event];
}
