#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/steam_library.hpp"

namespace zelvo::platform {

namespace fs = std::filesystem;

std::optional<SteamInstall> locate_steam() {
  // Without a home folder there is no user client to look for.
  const char* home_text = std::getenv("HOME");
  if (home_text == nullptr || !fs::path(home_text).is_absolute()) {
    return std::nullopt;
  }
  const fs::path home(home_text);

  std::vector<fs::path> candidates;
  // XDG requires $XDG_DATA_HOME to be absolute and says to ignore it otherwise.
  if (const char* data_home = std::getenv("XDG_DATA_HOME");
      data_home != nullptr && fs::path(data_home).is_absolute()) {
    candidates.push_back(fs::path(data_home) / "Steam");
  }
  candidates.push_back(home / ".local/share/Steam");
  candidates.push_back(home / ".steam/steam");  // usually a link to the real folder
  candidates.push_back(home / ".steam/root");   // likewise
  candidates.push_back(home / ".steam/debian-installation");
  candidates.push_back(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");  // Flatpak
  candidates.push_back(home / "snap/steam/common/.local/share/Steam");                 // Snap

  for (fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) {
      return SteamInstall{std::move(candidate)};
    }
  }
  return std::nullopt;
}

}  // namespace zelvo::platform
