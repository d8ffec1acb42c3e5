#include "platform/known_folders.hpp"

#include <cstdlib>

namespace zelvo::platform {

// The environment is read on every call: tests and the user's shell may change it while the
// launcher runs, and the lookup is far too cheap to be worth caching.
std::optional<std::filesystem::path> local_app_data() {
  // A relative XDG_DATA_HOME is invalid and must be ignored, not resolved against the
  // current folder.
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
    return std::filesystem::path(data_home);
  }
  // An empty HOME names no folder; joining onto it would give a path relative to the
  // current folder.
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(home) / ".local" / "share";
}

std::optional<std::filesystem::path> roaming_app_data() {
  return local_app_data();
}

}  // namespace zelvo::platform
