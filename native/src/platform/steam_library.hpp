#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zelvo::platform {

// An installed Steam client.
struct SteamInstall {
  std::filesystem::path root;  // the client's own folder, which is also its first library
};

// An application found in one of the client's libraries.
struct SteamApp {
  std::filesystem::path install_dir;  // <library>/steamapps/common/<installdir>
};

// The Steam client of the current user, or none when it is not installed. On Linux the first
// of these folders that exists: $XDG_DATA_HOME/Steam, ~/.local/share/Steam, ~/.steam/steam,
// ~/.steam/root, ~/.steam/debian-installation, the Flatpak and the Snap client folders.
std::optional<SteamInstall> locate_steam();

// The client's libraries in the order find_steam_app searches them: the client's own folder,
// then each library that the library list names by an absolute path, in list order. Links are
// resolved before comparing, so a library named twice, or through a link, appears once.
std::vector<std::filesystem::path> steam_library_folders(const SteamInstall& steam);

// Looks an application up in the client's libraries: the client's own folder first, then the
// libraries that steamapps/libraryfolders.vdf lists (config/libraryfolders.vdf when that is
// missing), each library once. The application belongs to the first library whose steamapps
// folder holds appmanifest_<app_id>.acf; its folder is that library's steamapps/common/ joined
// with the manifest's "installdir". None when no library holds it, or when the manifest that
// decides cannot be read or names no installdir. An installdir that is not a folder below common/
// counts as none: one that is rooted, names a drive, holds a ".." segment or names common/ itself,
// with "\" read as a separator as well as "/", as every later step reads the folder's path.
// Unreadable or malformed library lists count as listing nothing.
std::optional<SteamApp> find_steam_app(const SteamInstall& steam, std::uint32_t app_id);

}  // namespace zelvo::platform
