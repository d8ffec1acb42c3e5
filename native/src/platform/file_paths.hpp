#pragma once

#include <filesystem>
#include <string_view>

namespace zelvo::platform {

// The file-system path that a path text names. The launcher builds path texts the way Windows
// reads them, with "\" and "/" both as separators ("C:\Games\MWR" + "\" + "zelvo-mod.exe",
// game folder + "/" + "zone"); on POSIX systems every "\" is taken as a separator as well, so
// those texts name the same files here. Nothing else is changed.
std::filesystem::path to_fs_path(std::string_view text);

}  // namespace zelvo::platform
