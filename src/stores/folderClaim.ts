// The page's hold on the game folder. The native side takes no lock on it, so the store keeps
// every version check and every second install off the folder while an install or update
// command runs on it:
// - An install claims the folder when it is clicked and releases it once its command has
//   answered. It waits for the outdated checks still in flight before it invokes its command.
// - While the folder is held, version checks asked for do not start: the one that follows the
//   install's answer covers them.
// - A check that started before a claim stops at its next answer, even when the install has
//   released the folder by then: isCurrent() tells it.
export interface FolderClaim {
  // True from an install's click until its command has answered.
  readonly held: boolean;
  // Takes the folder for an install: the outdated checks still in flight, which the install
  // waits for before its command (none: it goes on in the same turn), or undefined when an
  // install holds the folder already.
  claim(): readonly Promise<void>[] | undefined;
  release(): void;
  // The ticket of a version check that starts now, or undefined while the folder is held: the
  // check does not start.
  startCheck(): number | undefined;
  // Whether the check of `ticket` may still act on its answers: no install has claimed the folder
  // since it started.
  isCurrent(ticket: number): boolean;
  // An outdated check in flight, which a claim waits for until it has settled.
  track(check: Promise<void>): void;
}

export function createFolderClaim(): FolderClaim {
  let held = false;
  // The installs started so far: a check's ticket is the count as it started.
  let claims = 0;
  const checks = new Set<Promise<void>>();
  return {
    get held() {
      return held;
    },
    claim() {
      if (held) return undefined;
      held = true;
      claims += 1;
      return [...checks];
    },
    release() {
      held = false;
    },
    startCheck: () => (held ? undefined : claims),
    isCurrent: (ticket) => !held && claims === ticket,
    track(check) {
      checks.add(check);
      void check.finally(() => checks.delete(check));
    },
  };
}
