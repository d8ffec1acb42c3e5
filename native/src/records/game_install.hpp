#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/arguments.hpp"
#include "records/json_value.hpp"

namespace zelvo::records {

// How the game folder was found.
enum class InstallType : std::uint8_t {
  STEAM = 0,    // through Steam, or a folder the player picked and that passed verification
  UNKNOWN = 1,  // no usable install yet; launching refuses it
};

// Which game folder the launcher works on. `game_path` is kept exactly as given.
struct GameInstall {
  std::string game_path;
  InstallType install_type = InstallType::UNKNOWN;

  bool operator==(const GameInstall&) const = default;
};

// Reads an install type: "STEAM" or "UNKNOWN" (exact), or a one-key object {"STEAM": null}.
std::expected<InstallType, std::string> visit_install_type_variant(simdjson::dom::element value);

// Reads a GameInstall from an object (keys in document order, others skipped, duplicates
// refused) or from a two-element array. The error is the reader's message.
std::expected<GameInstall, std::string> deserialize_game_install(simdjson::dom::element value);

// Reads the argument `gameInstall`; the error is the complete argument error text.
std::expected<GameInstall, std::string> game_install_from_command(const Arguments& arguments,
                                                                  std::string_view command);

// Compact JSON, keys in this order: {"game_path":"C:\\Games\\MWR","install_type":"STEAM"}.
std::string serialize_game_install(const GameInstall& install);

// "STEAM" or "UNKNOWN".
std::string_view fmt_install_type(InstallType type);

// The multi-line debug form:
// GameInstall {
//     game_path: "C:\\Games\\MWR",
//     install_type: STEAM,
// }
std::string fmt_game_install(const GameInstall& install);

}  // namespace zelvo::records
