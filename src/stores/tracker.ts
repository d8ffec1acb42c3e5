import { bridge as pageBridge, type Bridge } from "../bridge";

// The page's usage events. Each is sent at once; none waits for delivery.
export interface Tracker {
  event_launch(): void;
  event_launch_offline(): void;
  event_install(): void;
  event_update(): void;
  event_tab_switch(name: string): void;
  event_exited(): void;
}

export function createTracker(bridge: Bridge): Tracker {
  return {
    event_launch: () => bridge.track("game_launched"),
    event_launch_offline: () => bridge.track("game_launched_offline"),
    event_install: () => bridge.track("game_installed"),
    event_update: () => bridge.track("game_update"),
    event_tab_switch: (name) => bridge.track("tab_switch", { name }),
    event_exited: () => bridge.track("app_exited"),
  };
}

export const { event_launch, event_launch_offline, event_install, event_update, event_tab_switch, event_exited } =
  createTracker(pageBridge);
