#pragma once

#include <span>
#include <string>

namespace zelvo::core {

// Whether a name of a process shows the mod ("zelvo-mod.exe") or, failing that, the game
// ("h1_mp64_ship.exe") as a case-sensitive part of it: "zelvo-mod.exe.bak" counts,
// "ZELVO-MOD.EXE" does not.
bool names_show_mod_or_game(std::span<const std::string> names);

// Whether the mod or the game runs now, from a fresh snapshot of the machine's processes (see
// platform/processes.hpp for the names a process goes by). Blocks for the snapshot; a process
// that cannot be read does not count.
bool is_mod_or_game_running();

}  // namespace zelvo::core
