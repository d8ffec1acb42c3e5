/*
 * Works out where the game is installed, whether a folder holds it, and how the mod is started
 * from it. find_game_install_location first asks platform::locate_steam for Steam, then
 * platform::find_steam_app for the game's app id, and logs which of the two failed.
 * check_game_path tests for the game's executable, and verify_install_location turns that answer
 * into a logged warning and a bool. launch_zelvo changes the process's working folder before it
 * spawns, so the change outlasts the call whether or not the spawn succeeds.
 */
#include "core/game_location.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <source_location>

#include "platform/file_paths.hpp"
#include "platform/spawn.hpp"
#include "platform/steam_library.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {
// Both detection failures give the user this same text; only the info log tells them apart.
constexpr std::string_view not_detected =
    "Could not auto-detect game install location! Please enter it manually.";
}  // namespace

std::expected<records::GameInstall, std::string> find_game_install_location() {
  auto steam = platform::locate_steam();
  if (!steam) {
    log::info(log::target::install, "Couldn't locate Steam on this computer!");
    return std::unexpected(std::string(not_detected));
  }
  auto app = platform::find_steam_app(*steam, game_app_id);
  if (!app) {
    log::info(log::target::install, "Couldn't locate MWR Steam install");
    return std::unexpected(std::string(not_detected));
  }
  return records::GameInstall{app->install_dir.string(), records::InstallType::STEAM};
}

std::optional<std::string> check_game_path(std::string_view folder) {
  auto executable = platform::to_fs_path(fmt::format("{}/{}", folder, game_executable));
  std::error_code error;
  // A status that cannot be read yields no error here, only false, so an unreadable path counts as
  // a wrong game path.
  const bool found = std::filesystem::exists(std::filesystem::status(executable, error));
  log::info(log::target::launcher, "h1_mp64_ship.exe exists in path? {}", found);
  if (found) {
    return std::nullopt;
  }
  return fmt::format("Incorrect game path \"{}\"", folder);
}

bool verify_install_location(std::string_view folder) {
  if (auto problem = check_game_path(folder)) {
    log::warn(log::target::launcher, "{}", *problem);
    return false;
  }
  return true;
}

std::expected<std::string, std::string> launch_zelvo(const records::GameInstall& install) {
  const auto here = std::source_location::current();
  // On every call, a refused install type included, the install is dumped to stderr with this
  // source file and line.
  auto dump = fmt::format("[{}:{}] game_install.clone() = {}\n", here.file_name(), here.line(),
                          records::fmt_game_install(install));
  std::fputs(dump.c_str(), stderr);

  if (install.install_type != records::InstallType::STEAM) {
    return std::unexpected(fmt::format("Not yet implemented for \"{}\" with MWR installed via \"{}\"",
                                       host_os, records::fmt_install_type(install.install_type)));
  }

  const auto folder = platform::to_fs_path(install.game_path);
  std::error_code error;
  // This changes the working folder of the whole launcher process, not only the child's, and
  // nothing restores it afterwards.
  std::filesystem::current_path(folder, error);
  if (error) {
    return std::unexpected(std::string("Couldn't access MWR directory"));
  }

  const std::array<std::string, 1> arguments{"-multiplayer"};
  // The executable path is built from game_path itself, so it does not depend on the working
  // folder just set.
  auto started = platform::spawn_detached(
      platform::to_fs_path(fmt::format("{}/{}", install.game_path, mod_executable)), arguments, folder);
  if (!started) {
    return std::unexpected(std::string("failed to execute process"));
  }
  return std::string("Launched game");
}

}  // namespace zelvo::core
