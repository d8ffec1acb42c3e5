import type { LauncherStore } from "../../src/stores/stores";
import { SETTINGS_FILE } from "../../src/stores/stores";
import { InstallType } from "../../src/utils/InstallType";
import { ZELVOState } from "../../src/utils/ZELVOState";
import { settle, type FakePageApi } from "./fakePageApi";

export const GAME = { game_path: "/games/MWR", install_type: InstallType.STEAM };

// The answers every start-up needs: a release build, notifications shown, counts read.
export function startupAnswers(fake: FakePageApi): FakePageApi {
  return fake.reply("is_debug_mode", false).reply("show_notification", null).reply("get_server_player_count", [12, 3]);
}

// Starts `store` (fresh, not yet initialised) and drives it into `target` through the commands'
// answers. In every state but GAME_NOT_FOUND the game folder is GAME. Commands the test has not
// set up are held.
export async function driveInto(fake: FakePageApi, store: LauncherStore, target: ZELVOState, updateSize = 2048): Promise<void> {
  const start = async () => {
    fake.setting(SETTINGS_FILE, "game-install", { value: GAME }).reply("verify_install_location", true);
    store.initialize();
    await settle();
  };
  switch (target) {
    case ZELVOState.GAME_NOT_FOUND:
      fake.fail("find_game_install_location", "no Steam");
      store.initialize();
      await settle();
      return;
    case ZELVOState.INSTALL:
      fake.fail("get_zelvo_version_number", "No such file or directory (os error 2)");
      return start();
    case ZELVOState.SCANNING:
      fake.reply("get_zelvo_version_number", "ABC");
      return start();
    case ZELVOState.MUST_UPDATE:
      fake.reply("get_zelvo_version_number", "ABC").reply("check_is_zelvo_outdated", [true, updateSize]);
      return start();
    case ZELVOState.READY_TO_PLAY:
      fake.reply("get_zelvo_version_number", "ABC").reply("check_is_zelvo_outdated", [false, 0]);
      return start();
    case ZELVOState.INSTALLING:
    case ZELVOState.UPDATING:
      await driveInto(fake, store, target === ZELVOState.INSTALLING ? ZELVOState.INSTALL : ZELVOState.MUST_UPDATE, updateSize);
      fake.hold("install_zelvo_wrapper");
      void store.LaunchGame();
      await settle();
      return;
  }
}
