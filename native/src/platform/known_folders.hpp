#pragma once

#include <filesystem>
#include <optional>

namespace zelvo::platform {

// The user's local application data folder (on Linux $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share). None when neither variable gives one.
std::optional<std::filesystem::path> local_app_data();

// The user's roaming application data folder; on Linux the same folder as local_app_data().
std::optional<std::filesystem::path> roaming_app_data();

}  // namespace zelvo::platform
