#include "core/manifest.hpp"

#include <fmt/format.h>

#include <array>

#include "net/http.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "records/json_text.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {

constexpr std::string_view not_well_formatted = "JSON was not well-formatted";

std::expected<std::string, std::string> read_text(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text)) {
    return std::unexpected(records::invalid_type(value, "a string"));
  }
  return std::string(text);
}

std::expected<FileInfo, std::string> read_array(simdjson::dom::array array) {
  const std::size_t length = array.size();
  if (length < 4) {
    return std::unexpected(
        fmt::format("invalid length {}, expected struct FileInfo with 5 elements", length));
  }
  if (length > 5) {
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", length));
  }
  std::array<std::string, 5> fields;
  std::size_t index = 0;
  for (auto element : array) {
    auto text = read_text(element);
    if (!text) {
      return std::unexpected(text.error());
    }
    fields[index++] = std::move(*text);
  }
  return FileInfo{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3]),
                  std::move(fields[4])};
}

std::expected<FileInfo, std::string> read_object(simdjson::dom::object object) {
  static constexpr std::array<std::string_view, 5> keys{"path", "size", "blake3_hash", "modified_date",
                                                        "additional_content"};
  std::array<std::optional<std::string>, 5> fields;
  for (auto field : object) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (field.key != keys[i]) {
        continue;
      }
      if (fields[i]) {
        return std::unexpected(fmt::format("duplicate field `{}`", keys[i]));
      }
      auto text = read_text(field.value);
      if (!text) {
        return std::unexpected(text.error());
      }
      fields[i] = std::move(*text);
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!fields[i]) {
      return std::unexpected(fmt::format("missing field `{}`", keys[i]));
    }
  }
  return FileInfo{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2]), std::move(*fields[3]),
                  fields[4].value_or("")};
}

}  // namespace

std::expected<FileInfo, std::string> deserialize_file_info(simdjson::dom::element value) {
  simdjson::dom::array array;
  if (!value.get_array().get(array)) {
    return read_array(array);
  }
  simdjson::dom::object object;
  if (!value.get_object().get(object)) {
    return read_object(object);
  }
  return std::unexpected(records::invalid_type(value, "struct FileInfo"));
}

std::string fmt_file_info(const FileInfo& info) {
  return fmt::format(
      "FileInfo {{ path: {}, size: {}, blake3_hash: {}, modified_date: {}, additional_content: {} }}",
      records::debug_quoted(info.path), records::debug_quoted(info.size),
      records::debug_quoted(info.blake3_hash), records::debug_quoted(info.modified_date),
      records::debug_quoted(info.additional_content));
}

std::string fmt_file_infos(std::span<const FileInfo> infos) {
  std::string text = "[";
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += fmt_file_info(infos[i]);
  }
  text += "]";
  return text;
}

std::expected<Manifest, std::string> Manifest::parse(std::string_view text) {
  Manifest manifest;
  manifest.parser_ = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::element root;
  if (manifest.parser_->parse(simdjson::padded_string(text)).get(root) ||
      root.get_array().get(manifest.entries_)) {
    return std::unexpected(std::string(not_well_formatted));
  }
  return manifest;
}

std::expected<WalkEntry, std::string> WalkEntry::from(simdjson::dom::element element, std::size_t number) {
  simdjson::dom::array array;
  if (element.get_array().get(array)) {
    return std::unexpected(fmt::format("manifest entry {} is not a file record: it is not an array", number));
  }
  return WalkEntry(array, number);
}

std::expected<std::string_view, std::string> WalkEntry::text(std::size_t position) const {
  std::string_view text;
  if (array_.at(position).get_string().get(text)) {
    return std::unexpected(
        fmt::format("manifest entry {} is not a file record: element {} is not a text", number_, position));
  }
  return text;
}

std::expected<std::vector<FileInfo>, std::string> read_file_infos(std::string_view text) {
  auto manifest = Manifest::parse(text);
  if (!manifest) {
    return std::unexpected(manifest.error());
  }
  std::vector<FileInfo> infos;
  infos.reserve(manifest->size());
  for (auto entry : manifest->entries()) {
    auto info = deserialize_file_info(entry);
    if (!info) {
      return std::unexpected(
          fmt::format("manifest entry {} is not a file record: {}", infos.size() + 1, info.error()));
    }
    infos.push_back(std::move(*info));
  }
  return infos;
}

asio::awaitable<std::expected<std::string, std::string>> fetch_manifest_text(net::Runtime& runtime,
                                                                             const Endpoints& endpoints,
                                                                             std::string region) {
  log::info(log::target::utils, "game region: {}", region);
  co_return co_await net::http::get_text(runtime, endpoints.mirror_for(region) + "/files.json");
}

asio::awaitable<std::expected<Manifest, std::string>> fetch_manifest(net::Runtime& runtime,
                                                                     const Endpoints& endpoints,
                                                                     std::string region) {
  auto text = co_await fetch_manifest_text(runtime, endpoints, std::move(region));
  if (!text) {
    co_return std::unexpected(text.error());
  }
  co_return Manifest::parse(*text);
}

std::optional<std::filesystem::path> local_manifest_path() {
  auto folder = platform::local_app_data();
  if (!folder) {
    return std::nullopt;
  }
  return *folder / "app.zelvo.tarnwick" / "files.json";
}

asio::awaitable<bool> local_manifest_exists(net::Runtime& runtime) {
  auto path = local_manifest_path();
  if (!path) {
    co_return false;
  }
  try {
    co_return co_await runtime.blocking([&path] {
      std::error_code error;
      return std::filesystem::exists(std::filesystem::status(*path, error));
    });
  } catch (...) {
    co_return false;
  }
}

void write_local_manifest(std::string_view text) {
  if (auto path = local_manifest_path()) {
    (void)platform::replace_file_atomically(*path, text);
  }
}

}  // namespace zelvo::core
