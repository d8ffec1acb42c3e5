#include "core/game_folder.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/path_text.hpp"
#include "platform/file_paths.hpp"
#include "platform/os_error.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {

namespace fs = std::filesystem;

// Merged into zone/<language>, in this order.
constexpr std::array<std::string_view, 13> languages = {
    "english",
    "english_safe",
    "french",
    "german",
    "russian",
    "polish",
    "japanese_partial",
    "korean",
    "portuguese",
    "spanish",
    "italian",
    "simplified_chinese",
    "traditional_chinese",
};

// A path text as the log shows it: in double quotes, with "\", '"' and "'" escaped by a
// backslash and control characters written as escapes (\t, \n, \r, \0, otherwise \u{hex}).
// Other bytes, UTF-8 included, pass unchanged.
std::string quoted_path(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // U+0080..U+009F, the second block of control characters, in UTF-8.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Whether anything can be found at `path` (links followed): false when nothing is there or its
// state cannot be read.
bool state_readable(std::string_view path) {
  std::error_code error;
  const auto status = fs::status(platform::to_fs_path(path), error);
  return !error && fs::exists(status);
}

// Whether `path` is a folder (links followed); false when its state cannot be read.
bool is_folder(std::string_view path) {
  std::error_code error;
  const auto status = fs::status(platform::to_fs_path(path), error);
  return !error && fs::is_directory(status);
}

// Whether `path` is a folder itself, not a link to one; false when its state cannot be read.
bool is_real_folder(std::string_view path) {
  std::error_code error;
  const auto status = fs::symlink_status(platform::to_fs_path(path), error);
  return !error && fs::is_directory(status);
}

bool is_link(std::string_view path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(platform::to_fs_path(path), error));
}

void create_folders(std::string_view path) {
  std::error_code error;
  fs::create_directories(platform::to_fs_path(path), error);
}

// The names inside `folder`, in listing order, collected before anything in it is renamed. A
// folder that cannot be listed has none; a listing that fails part-way ends there.
std::vector<std::string> entry_names(std::string_view folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(platform::to_fs_path(folder), error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  return names;
}

// Renames `from` to `to`, replacing a file (or link) of that name. An existing folder at `to` is
// never replaced, not even an empty one: the rename fails and `from` stays. Failures are passed
// over.
void rename_over_files(std::string_view from, std::string_view to) {
  const auto target = platform::to_fs_path(to);
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(target, error))) {
    return;
  }
  fs::rename(platform::to_fs_path(from), target, error);
}

// Removes `path` when it is a folder with nothing left in it. A link to a folder, or a file,
// stays.
void remove_if_empty_folder(std::string_view path) {
  const auto folder = platform::to_fs_path(path);
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(folder, error))) {
    fs::remove(folder, error);
  }
}

// The folder that a top-level file with this name belongs in, or empty when it stays. The
// extension is the part after the last dot, compared exactly; a name without a dot, or whose
// only dot starts it (".ff"), has none.
std::string_view destination_of(std::string_view name, std::string_view zone, std::string_view video) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  const auto extension = name.substr(dot + 1);
  if (extension == "ff" || extension == "pak") {
    return zone;
  }
  if (extension == "bik") {
    return video;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate_game_folder_path(std::string_view game_path) {
  if (game_path.empty()) {
    return std::unexpected(std::string("the game folder is not set"));
  }
  if (game_path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("the game folder path holds a NUL byte"));
  }
  if (!platform::to_fs_path(game_path).is_absolute()) {
    return std::unexpected(fmt::format("the game folder {} is not an absolute path", quoted_path(game_path)));
  }
  return {};
}

std::expected<platform::FolderLock, std::string> hold_game_folder(std::string_view game_path,
                                                                  GameFolderUse use) {
  if (auto usable = validate_game_folder_path(game_path); !usable) {
    return std::unexpected(usable.error());
  }
  const auto mode = use == GameFolderUse::install ? platform::FolderLock::Mode::exclusive
                                                  : platform::FolderLock::Mode::shared;
  auto held = platform::FolderLock::try_lock(game_path, mode);
  if (!held && held.error() == std::errc::no_such_file_or_directory) {
    std::error_code error;
    fs::create_directories(platform::to_fs_path(game_path), error);
    if (error) {
      return std::unexpected(fmt::format("the game folder {} cannot be created: {}", quoted_path(game_path),
                                         platform::os_error_text(error)));
    }
    held = platform::FolderLock::try_lock(game_path, mode);
  }
  if (!held && held.error() == std::errc::operation_would_block) {
    return std::unexpected(std::string(use == GameFolderUse::install
                                           ? "another install is already working on this game folder"
                                           : "an install is working on this game folder"));
  }
  if (!held) {
    return std::unexpected(fmt::format("the game folder {} cannot be locked: {}", quoted_path(game_path),
                                       platform::os_error_text(held.error())));
  }
  return std::move(*held);
}

void repair_game_folder(const records::GameInstall& install) {
  const std::string& game = install.game_path;
  if (auto usable = validate_game_folder_path(game); !usable) {
    log::warn(log::target::zelvo, "{}", usable.error());
    return;
  }
  const std::string zone = game + "/zone";
  const std::string raw = game + "/raw";
  const std::string video = game + "/raw/video";

  for (const auto& [folder, message] :
       {std::pair{&zone, "zone path needs creating!"}, std::pair{&raw, "raw path needs creating!"},
        std::pair{&video, "raw/video path needs creating!"}}) {
    if (!is_folder(*folder)) {
      log::warn(log::target::zelvo, "{}", message);
      create_folders(*folder);
    }
  }

  for (const auto& name : entry_names(game)) {
    const auto destination = destination_of(name, zone, video);
    if (destination.empty()) {
      continue;
    }
    const auto from = join_path_text(game, name);
    const auto to = join_path_text(destination, name);
    rename_over_files(from, to);
    log::warn(log::target::zelvo, "Moved {} to {}", quoted_path(from), quoted_path(to));
  }

  for (const auto language : languages) {
    move_game_folder(join_path_text(game, language), join_path_text(game, fmt::format("zone/{}", language)));
  }

  const auto config = join_path_text(game, "players2\\config_mp.cfg");
  log::warn(log::target::zelvo, "config path {}", quoted_path(config));
  // A link whose target is missing does not count as a config: writing the default through it
  // would create a file wherever it leads, which may lie outside the game folder.
  if (is_link(config)) {
    log::warn(log::target::zelvo, "{} is a link: left as it is", quoted_path(config));
  } else if (!state_readable(config)) {
    log::warn(log::target::zelvo, "Config file does not exist. Creating config file");
    write_default_config(config);
  }
}

void move_game_folder(std::string_view source, std::string_view target) {
  // What a link leads to may lie outside the game folder, where nothing is the launcher's to move.
  if (is_link(source)) {
    log::warn(log::target::zelvo, "{} is a link: left in place", quoted_path(source));
    return;
  }
  if (!state_readable(source)) {
    return;
  }
  if (!state_readable(target)) {
    log::warn(log::target::zelvo, "{} path needs creating!", quoted_path(target));
    create_folders(target);
  }

  for (const auto& name : entry_names(source)) {
    const auto from = join_path_text(source, name);
    const auto to = join_path_text(target, name);
    // A link inside is moved as the link itself, never followed.
    if (is_real_folder(from)) {
      move_game_folder(from, to);
      log::warn(log::target::zelvo, "Moved {} to {}", quoted_path(from), quoted_path(to));
    } else {
      log::warn(log::target::zelvo, "Moved {} to {}", quoted_path(from), quoted_path(to));
      rename_over_files(from, to);
    }
  }

  remove_if_empty_folder(source);
}

void write_default_config(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  if (cut != std::string_view::npos && cut > 0) {
    const auto parent = path.substr(0, cut);
    if (!state_readable(parent)) {
      create_folders(parent);
    }
  }
  std::ofstream out(platform::to_fs_path(path), std::ios::binary | std::ios::trunc);
  out << default_config_text();
}

}  // namespace zelvo::core
