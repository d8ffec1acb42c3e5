#pragma once

#include <string_view>

#include "records/game_install.hpp"

// Bringing a game folder into the layout that the game and the mod expect. Best effort: every
// failure is passed over; the warnings logged (target zelvo_launcher::zelvo) are the only trace.
namespace zelvo::core {

// Makes sure zone, raw and raw/video exist; moves top-level *.ff and *.pak into zone and *.bik
// into raw/video; merges the thirteen language folders into zone/<language>; writes the default
// configuration to players2\config_mp.cfg when nothing exists there. Blocks the calling thread.
void repair_game_folder(const records::GameInstall& install);

// Moves everything inside `source` into `target` (created when missing), merging sub-folders at
// every depth and replacing same-named files, then removes `source` if it ended up empty.
void move_game_folder(std::string_view source, std::string_view target);

// Writes default_config_text() to `path`, creating its parent folder when missing.
void write_default_config(std::string_view path);

// The default game configuration: 304 lines, each ending in a line feed.
std::string_view default_config_text();

}  // namespace zelvo::core
