#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/folder_lock.hpp"
#include "records/game_install.hpp"

// Bringing a game folder into the layout that the game and the mod expect. Best effort: every
// failure is passed over; the warnings logged (target zelvo_launcher::zelvo) are the only trace.
namespace zelvo::core {

// Whether `game_path` may name the game folder that a check or an install writes into. It must be
// set: an empty one made the folders land at the file-system root. It must be absolute: a
// relative one would be resolved against the launcher's working folder, which the player never
// chose. And it must hold no NUL byte, which would cut it short to another folder. The error is
// "the game folder is not set", "the game folder "<path>" is not an absolute path" or "the game
// folder path holds a NUL byte".
std::expected<void, std::string> validate_game_folder_path(std::string_view game_path);

// What a hold on the game folder is for. An install or an update needs the folder to itself: two
// runs at once would clear and fill one download folder, and one could move the other's
// unverified file in. Checks may share it with each other (their repairs' moves are single
// renames that pass over failures), but never with an install.
enum class GameFolderUse { install, check };

// Holds the game folder for `use` until the returned lock goes, across processes (see
// platform::FolderLock), without waiting. The path must pass validate_game_folder_path(); a
// missing game folder is created first, as the install and the repair create the folders they
// fill. Errors: the validation's; when the folder is held against `use`, "another install is
// already working on this game folder" for an install and "an install is working on this game
// folder" for a check; "the game folder "<path>" cannot be created: <system error>"; "the game
// folder "<path>" cannot be locked: <system error>" (a file there, say).
std::expected<platform::FolderLock, std::string> hold_game_folder(std::string_view game_path,
                                                                  GameFolderUse use);

// Makes sure zone, raw and raw/video exist; moves top-level *.ff and *.pak into zone and *.bik
// into raw/video; merges the thirteen language folders into zone/<language>; writes the default
// configuration to players2\config_mp.cfg when nothing exists there. Does nothing but warn for a
// game path that validate_game_folder_path() refuses. Blocks the calling thread.
void repair_game_folder(const records::GameInstall& install);

// Moves everything inside `source` into `target` (created when missing), merging sub-folders at
// every depth and replacing same-named files, then removes `source` if it ended up empty. Links
// are never followed, so nothing that lies outside `source` is moved: a `source` that is a link is
// left in place (with a warning), and a link inside it is moved as the link itself.
void move_game_folder(std::string_view source, std::string_view target);

// Writes default_config_text() to `path`, creating its parent folder when missing.
void write_default_config(std::string_view path);

// The default game configuration: 304 lines, each ending in a line feed.
std::string_view default_config_text();

}  // namespace zelvo::core
