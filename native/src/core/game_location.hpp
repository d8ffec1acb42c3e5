#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/game_install.hpp"

// Finding the game folder, telling whether a folder is one, and starting the mod.
namespace zelvo::core {

inline constexpr unsigned game_app_id = 393100;
inline constexpr std::string_view game_executable = "h1_mp64_ship.exe";
inline constexpr std::string_view mod_executable = "zelvo-mod.exe";
inline constexpr std::string_view host_os = "windows";

// The game folder from Steam's library records, as a STEAM install. Does not look inside the
// folder. Reads files; call it where blocking is acceptable.
std::expected<records::GameInstall, std::string> find_game_install_location();

// Nothing when folder + "/" + "h1_mp64_ship.exe" exists (a folder of that name counts too),
// else the text: Incorrect game path "<folder>".
std::optional<std::string> check_game_path(std::string_view folder);

// True when the folder holds the game's executable; never fails.
bool verify_install_location(std::string_view folder);

// Starts the mod's executable from the game folder with the one argument "-multiplayer" and
// answers "Launched game". Changes the process's working folder to the game folder first.
// Refuses any install type but STEAM without doing anything.
std::expected<std::string, std::string> launch_zelvo(const records::GameInstall& install);

}  // namespace zelvo::core
