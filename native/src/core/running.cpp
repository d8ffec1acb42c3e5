/*
 * Tells whether the mod or the game is running by looking for either program's file name as a
 * case-sensitive substring of any process name; is_mod_or_game_running passes the platform's fresh
 * list of names to a test that works on any list.
 */
#include "core/running.hpp"

#include <algorithm>
#include <string_view>

#include "platform/processes.hpp"

namespace zelvo::core {
namespace {

constexpr std::string_view kModProgram = "zelvo-mod.exe";
constexpr std::string_view kGameProgram = "h1_mp64_ship.exe";

bool any_contains(std::span<const std::string> names, std::string_view part) {
  return std::ranges::any_of(names, [part](const std::string& name) { return name.contains(part); });
}

}  // namespace

bool names_show_mod_or_game(std::span<const std::string> names) {
  // The game's name is searched only when no name holds the mod's.
  return any_contains(names, kModProgram) || any_contains(names, kGameProgram);
}

bool is_mod_or_game_running() {
  return names_show_mod_or_game(platform::running_program_names());
}

}  // namespace zelvo::core
