#include "store/settings_store.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "records/json_convert.hpp"
#include "records/json_write.hpp"
#include "records/quoted.hpp"
#include "telemetry/log.hpp"
#include "zelvo/product.hpp"

namespace zelvo::shell {

namespace {

using Json = nlohmann::ordered_json;

// The longest file name that file systems commonly accept.
constexpr std::size_t max_name_bytes = 255;

// What a save must do about what is at the store's path before replacing it.
enum class OnDisk {
  replaceable,  // the file was read, or there was none
  unreadable,   // a file whose content was never seen: moved aside by the first save
  not_a_file,   // a folder, pipe or device: left alone, the store never saved
};

struct Store {
  Json values = Json::object();
  OnDisk on_disk = OnDisk::replaceable;
};

// One JSON value, or a short reason: nlohmann's message without its "[json.exception...]" tag.
// Besides syntax errors, the parser refuses numbers beyond the range of a double.
std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    std::string_view message = error.what();
    if (const auto tag_end = message.find("] "); message.starts_with('[') && tag_end != message.npos) {
      message.remove_prefix(tag_end + 2);
    }
    return std::unexpected(std::string(message));
  }
}

struct ReadFailure {
  std::string reason;
  OnDisk on_disk = OnDisk::unreadable;
};

// What is at a store's path that could not be opened for reading.
OnDisk on_disk_when_unopened(const std::error_code& error) {
  // With a file where a folder of the path belongs, there is no store file either.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return OnDisk::replaceable;
  }
  if (error == std::errc::is_a_directory || error == platform::not_a_regular_file()) {
    return OnDisk::not_a_file;
  }
  return OnDisk::unreadable;
}

std::expected<Json, ReadFailure> read_store_file(const std::filesystem::path& file) {
  auto opened = platform::ReadOnlyFile::open(file.native());
  if (!opened) {
    return std::unexpected(
        ReadFailure{platform::os_error_text(opened.error()), on_disk_when_unopened(opened.error())});
  }
  std::string text;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto count = opened->read(buffer);
    if (!count) {
      return std::unexpected(ReadFailure{platform::os_error_text(count.error())});
    }
    if (*count == 0) {
      break;
    }
    text.append(buffer.data(), *count);
  }
  auto content = parse_json(text);
  if (!content) {
    return std::unexpected(ReadFailure{std::move(content.error())});
  }
  if (!content->is_object()) {
    return std::unexpected(
        ReadFailure{fmt::format("expected a JSON object, found {}", content->type_name())});
  }
  // The object itself is one level above its values.
  if (records::nested_deeper_than(*content, records::max_json_depth + 1)) {
    return std::unexpected(ReadFailure{"a value in it is " + records::nested_too_deep_text()});
  }
  return std::move(*content);
}

std::string unreadable_file_text(const std::filesystem::path& file) {
  return fmt::format(
      "{} was left as it was: it could not be read at start, and saving would lose its content",
      file.native());
}

// How many names move_aside() tries within one second before it gives up.
constexpr int max_aside_names = 1000;

// Moves `file` to "<file>.unreadable-<UTC time>", or to the first of "...-2", "...-3" and on that
// is free; where it went.
std::expected<std::filesystem::path, std::error_code> move_aside(const std::filesystem::path& file) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::string stem = fmt::format("{}.unreadable-{:%Y%m%dT%H%M%SZ}", file.native(), fmt::gmtime(now));
  for (int number = 1;; ++number) {
    std::filesystem::path aside = number == 1 ? stem : fmt::format("{}-{}", stem, number);
    auto moved = platform::rename_without_replacing(file, aside);
    if (moved) {
      return aside;
    }
    if (moved.error() != std::errc::file_exists || number == max_aside_names) {
      return std::unexpected(moved.error());
    }
  }
}

struct SaveFailure {
  std::string text;
  bool names_file = false;  // the text names the store's file already
};

}  // namespace

std::optional<std::filesystem::path> default_stores_folder() {
  auto roaming = platform::roaming_app_data();
  if (!roaming) {
    return std::nullopt;
  }
  return *roaming / product::identifier;
}

std::expected<void, std::string> check_store_name(std::string_view name) {
  const char* reason = nullptr;
  if (name.empty()) {
    reason = "it is empty";
  } else if (name.find('\0') != name.npos) {
    reason = "it holds a NUL byte";
  } else if (name.find_first_of("/\\") != name.npos) {
    reason = "a store is named by a plain file name, without \"/\" or \"\\\"";
  } else if (name == "." || name == "..") {
    reason = "it names a folder, not a file";
  } else if (name.size() > max_name_bytes) {
    reason = "it is longer than 255 bytes";
  }
  if (reason != nullptr) {
    return std::unexpected(fmt::format("invalid store name {}: {}", records::debug_quoted(name), reason));
  }
  return {};
}

struct SettingsStores::State {
  std::filesystem::path folder;
  std::mutex mutex;
  std::map<std::string, Store, std::less<>> stores;

  // The store named `name`, read from its file on first use. The caller holds `mutex`.
  std::expected<Store*, std::string> open(std::string_view name) {
    if (auto it = stores.find(name); it != stores.end()) {
      return &it->second;
    }
    if (auto checked = check_store_name(name); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    const auto file = folder / name;
    Store store;
    if (auto content = read_store_file(file)) {
      store.values = std::move(*content);
    } else {
      store.on_disk = content.error().on_disk;
      log::warn(log::target::launcher,
                "Failed to load store {} from disk: {}. Falling back to default values.", file.native(),
                content.error().reason);
    }
    return &stores.emplace(std::string(name), std::move(store)).first->second;
  }

  // Writes `store` to the file of `name`, moving an unreadable file aside first; the system's
  // error text on failure. The caller holds `mutex`.
  std::expected<void, SaveFailure> save(std::string_view name, Store& store) const {
    const auto file = folder / name;
    if (store.on_disk == OnDisk::not_a_file) {
      return std::unexpected(SaveFailure{unreadable_file_text(file), true});
    }
    if (store.on_disk == OnDisk::unreadable) {
      auto aside = move_aside(file);
      if (!aside) {
        return std::unexpected(
            SaveFailure{fmt::format("{}; moving it aside failed: {}", unreadable_file_text(file),
                                    platform::os_error_text(aside.error())),
                        true});
      }
      store.on_disk = OnDisk::replaceable;
      log::warn(log::target::launcher,
                "{} could not be read at start: it was moved to {}, and the store is saved to {} from now on",
                file.native(), aside->native(), file.native());
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return std::unexpected(SaveFailure{platform::os_error_text(error)});
    }
    const std::string text = store.values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto replaced = platform::replace_file_atomically(file, text); !replaced) {
      return std::unexpected(SaveFailure{platform::os_error_text(replaced.error())});
    }
    return {};
  }
};

SettingsStores::SettingsStores(const std::filesystem::path& folder) : state_(std::make_unique<State>()) {
  // The file layer reads "\" as a separator; the folder is taken the same way here so that
  // creating it and replacing files in it reach the same place as reading does.
  state_->folder = platform::to_fs_path(folder.native());
}

SettingsStores::~SettingsStores() = default;

const std::filesystem::path& SettingsStores::folder() const {
  return state_->folder;
}

std::expected<void, std::string> SettingsStores::load(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  auto store = state_->open(name);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> SettingsStores::get(std::string_view name,
                                                                           std::string_view key) {
  std::lock_guard lock(state_->mutex);
  auto store = state_->open(name);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  const Json& values = (*store)->values;
  const auto it = values.find(key);
  if (it == values.end()) {
    return std::optional<std::string>();
  }
  return records::dump_json(*it);
}

std::expected<void, std::string> SettingsStores::set(std::string_view name, std::string_view key,
                                                     std::string_view json_value) {
  if (!simdjson::validate_utf8(key.data(), key.size())) {
    return std::unexpected(fmt::format("the key {} is not UTF-8", records::debug_quoted(key)));
  }
  auto value = parse_json(json_value);
  if (!value) {
    return std::unexpected(fmt::format("the value is not JSON: {}", value.error()));
  }
  return set_value(name, key, std::move(*value));
}

std::expected<void, std::string> SettingsStores::set_value(std::string_view name, std::string_view key,
                                                           Json value) {
  if (!simdjson::validate_utf8(key.data(), key.size())) {
    return std::unexpected(fmt::format("the key {} is not UTF-8", records::debug_quoted(key)));
  }
  if (records::nested_deeper_than(value, records::max_json_depth)) {
    return std::unexpected("the value is " + records::nested_too_deep_text());
  }
  std::lock_guard lock(state_->mutex);
  auto store = state_->open(name);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  (*store)->values[std::string(key)] = std::move(value);
  return {};
}

std::expected<bool, std::string> SettingsStores::has(std::string_view name, std::string_view key) {
  std::lock_guard lock(state_->mutex);
  auto store = state_->open(name);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  return (*store)->values.contains(key);
}

std::expected<bool, std::string> SettingsStores::remove(std::string_view name, std::string_view key) {
  std::lock_guard lock(state_->mutex);
  auto store = state_->open(name);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  Json& values = (*store)->values;
  const auto it = values.find(key);
  if (it == values.end()) {
    return false;
  }
  values.erase(it);
  return true;
}

std::expected<std::vector<std::string>, std::string> SettingsStores::keys(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  auto store = state_->open(name);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  std::vector<std::string> keys;
  for (const auto& item : (*store)->values.items()) {
    keys.push_back(item.key());
  }
  return keys;
}

std::expected<void, std::string> SettingsStores::save(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  auto store = state_->open(name);
  if (!store) {
    return std::unexpected(std::move(store.error()));
  }
  auto saved = state_->save(name, **store);
  if (!saved) {
    return std::unexpected(std::move(saved.error().text));
  }
  return {};
}

std::vector<std::string> SettingsStores::save_all() {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> failures;
  for (auto& [name, store] : state_->stores) {
    auto saved = state_->save(name, store);
    if (saved) {
      continue;
    }
    failures.push_back(saved.error().names_file
                           ? std::move(saved.error().text)
                           : fmt::format("Failed to save store {}: {}", (state_->folder / name).native(),
                                         saved.error().text));
    log::warn(log::target::launcher, "{}", failures.back());
  }
  return failures;
}

}  // namespace zelvo::shell
