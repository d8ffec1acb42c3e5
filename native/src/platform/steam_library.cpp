#include "platform/steam_library.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/vdf.hpp"
#include "text/path_segments.hpp"

namespace zelvo::platform {

namespace fs = std::filesystem;

namespace {

// Steam's own files are a few kilobytes; anything far larger is not one of them.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// The whole content of a regular file, or none when it cannot be read or exceeds kMaxFileBytes.
std::optional<std::string> read_small_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // Read in pieces rather than trusting the size reported up front: the file may change meanwhile.
  std::string content;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const auto count = static_cast<std::size_t>(in.gcount());
    if (content.size() + count > kMaxFileBytes) {
      return std::nullopt;
    }
    content.append(buffer, count);
  }
  if (in.bad()) {
    return std::nullopt;
  }
  return content;
}

std::optional<VdfDocument> read_vdf_file(const fs::path& file) {
  const std::optional<std::string> text = read_small_file(file);
  if (!text) {
    return std::nullopt;
  }
  return parse_vdf(*text);
}

bool is_number(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The library paths of a libraryfolders.vdf, in file order. The current form holds numbered
// blocks with a "path"; the form before mid-2021 gives the path as the numbered key's value,
// next to unnumbered keys such as "TimeNextStatsReport".
std::vector<fs::path> listed_library_paths(const fs::path& steam_root) {
  fs::path file = steam_root / "steamapps" / "libraryfolders.vdf";
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    file = steam_root / "config" / "libraryfolders.vdf";
  }
  const std::optional<VdfDocument> document = read_vdf_file(file);
  if (!document) {
    return {};
  }
  const std::optional<VdfNode> folders = document->root().find("libraryfolders");
  if (!folders || !folders->is_block()) {
    return {};
  }

  std::vector<fs::path> paths;
  for (const VdfNode entry : folders->children()) {
    std::optional<std::string_view> path;
    if (entry.is_block()) {
      path = entry.text("path");
    } else if (is_number(entry.key())) {
      path = entry.value();
    }
    if (path && fs::path(*path).is_absolute()) {
      paths.emplace_back(*path);
    }
  }
  return paths;
}

// What a library path refers to, for telling two spellings of the same library apart: links
// resolved and "." and ".." removed as far as the folders exist, the rest only normalised.
fs::path library_identity(const fs::path& library) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(library, ec);
  if (ec) {
    return library.lexically_normal();
  }
  return resolved;
}

// A manifest's installdir names a folder below common/. Every later step reads the folder's path
// text as Windows does, with "\" a separator as well as "/" (platform/file_paths.hpp), so it is
// checked with both: no ".." segment, nothing rooted ("/x", "\x", "\\server\share") and no
// drive ("C:\x", "C:x"), and at least one segment that names a folder, not "." or nothing.
bool is_folder_below_common(std::string_view installdir) {
  if (installdir.empty() || installdir.front() == '/' || installdir.front() == '\\' ||
      (installdir.size() >= 2 && installdir[1] == ':')) {
    return false;
  }
  bool names_folder = false;
  for (text::PathSegments segments(installdir); const auto segment = segments.next();) {
    if (*segment == "..") {
      return false;
    }
    names_folder = names_folder || text::names_entry(*segment);
  }
  return names_folder;
}

std::optional<SteamApp> app_from_manifest(const fs::path& library, const fs::path& manifest) {
  const std::optional<VdfDocument> document = read_vdf_file(manifest);
  if (!document) {
    return std::nullopt;
  }
  const std::optional<VdfNode> state = document->root().find("AppState");
  if (!state || !state->is_block()) {
    return std::nullopt;
  }
  const std::optional<std::string_view> installdir = state->text("installdir");
  if (!installdir || !is_folder_below_common(*installdir)) {
    return std::nullopt;
  }
  return SteamApp{library / "steamapps" / "common" / fs::path(*installdir)};
}

}  // namespace

std::vector<fs::path> steam_library_folders(const SteamInstall& steam) {
  std::vector<fs::path> libraries{steam.root};
  std::vector<fs::path> identities{library_identity(steam.root)};
  for (fs::path& library : listed_library_paths(steam.root)) {
    fs::path identity = library_identity(library);
    if (std::find(identities.begin(), identities.end(), identity) != identities.end()) {
      continue;
    }
    identities.push_back(std::move(identity));
    libraries.push_back(std::move(library));
  }
  return libraries;
}

std::optional<SteamApp> find_steam_app(const SteamInstall& steam, std::uint32_t app_id) {
  const std::string manifest_name = "appmanifest_" + std::to_string(app_id) + ".acf";
  for (const fs::path& library : steam_library_folders(steam)) {
    const fs::path manifest = library / "steamapps" / manifest_name;
    std::error_code ec;
    // The manifest's presence decides, not the "apps" list of libraryfolders.vdf, which Steam
    // does not always keep current.
    if (!fs::exists(manifest, ec)) {
      continue;
    }
    return app_from_manifest(library, manifest);
  }
  return std::nullopt;
}

}  // namespace zelvo::platform
