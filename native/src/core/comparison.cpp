#include "core/comparison.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <unordered_map>

#include "core/diagnostics.hpp"
#include "core/hashing.hpp"
#include "core/path_text.hpp"
#include "platform/file_paths.hpp"
#include "platform/os_error.hpp"
#include "records/json_text.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {

std::expected<std::string, std::string> read_local_copy() {
  auto path = local_manifest_path();
  if (!path) {
    return std::unexpected("the local manifest copy has no folder: neither XDG_DATA_HOME nor HOME is set");
  }
  auto cannot_read = [&] {
    return std::unexpected(fmt::format("the local manifest copy {} cannot be read: {}", path->string(),
                                       platform::os_error_text(errno)));
  };
  std::ifstream in(*path, std::ios::binary | std::ios::ate);
  if (!in) {
    return cannot_read();
  }
  const std::streamoff size = in.tellg();
  if (size < 0) {
    return cannot_read();
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(text.data(), size)) {
    return cannot_read();
  }
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    return std::unexpected(fmt::format("the local manifest copy {} is not UTF-8 text", path->string()));
  }
  return text;
}

std::expected<std::uint64_t, std::string> parse_size(const FileInfo& info) {
  std::uint64_t size = 0;
  const char* end = info.size.data() + info.size.size();
  auto [stop, error] = std::from_chars(info.size.data(), end, size);
  if (info.size.empty() || error != std::errc{} || stop != end) {
    return std::unexpected(
        fmt::format("the manifest gives {} the size {}, which is not an unsigned 64-bit decimal", info.path,
                    records::debug_quoted(info.size)));
  }
  return size;
}

bool ends_with_executable(std::string_view path) {
  return path.ends_with("zelvo-mod.exe");
}

}  // namespace

std::expected<FetchList, std::string> check_and_download_files(const std::string& game_folder,
                                                               std::string_view manifest_text,
                                                               bool additional) {
  const auto start = std::chrono::steady_clock::now();

  auto local_text = read_local_copy();
  if (!local_text) {
    return std::unexpected(local_text.error());
  }
  auto manifest = read_file_infos(manifest_text);
  if (!manifest) {
    return std::unexpected(fmt::format("the fetched manifest is not readable: {}", manifest.error()));
  }
  auto local = read_file_infos(*local_text);
  if (!local) {
    return std::unexpected(fmt::format("the local manifest copy is not readable: {}", local.error()));
  }

  // The first local entry of each path; a later entry with the same path never decides.
  std::unordered_map<std::string_view, const FileInfo*> local_by_path;
  local_by_path.reserve(local->size());
  for (const FileInfo& entry : *local) {
    local_by_path.try_emplace(entry.path, &entry);
  }

  FetchList fetch;
  auto add = [&](const FileInfo& entry) -> std::optional<std::string> {
    auto size = parse_size(entry);
    if (!size) {
      return size.error();
    }
    if (fetch.total > UINT64_MAX - *size) {
      return std::string("the sizes of the files to fetch add up to more than 2^64 - 1 bytes");
    }
    fetch.total += *size;
    fetch.files.push_back(entry);
    fetch.sizes.push_back(*size);
    return std::nullopt;
  };

  std::optional<std::string> failure;
  for (const FileInfo& entry : *manifest) {
    const bool skip_optional = entry.is_additional() && !additional;
    auto known = local_by_path.find(entry.path);
    if (known == local_by_path.end()) {
      failure = add(entry);
    } else if (known->second->blake3_hash != entry.blake3_hash) {
      if (skip_optional) {
        log::info(log::target::utils, "Skipping additional content");
      } else {
        failure = add(entry);
      }
    } else if (std::error_code error; !std::filesystem::exists(std::filesystem::status(
                   platform::to_fs_path(join_path_text(game_folder, entry.path)), error))) {
      if (skip_optional) {
        log::info(log::target::utils, "Skipping additional content {}", entry.path);
      } else {
        log::info(log::target::utils, "User must have deleted the file?!!?!? {}", entry.path);
        failure = add(entry);
      }
    } else if (ends_with_executable(entry.path)) {
      const std::string local_hash = local_file_hash(game_folder + "\\zelvo-mod.exe");
      log::info(log::target::utils, "exe_blakehash {}", records::debug_quoted(local_hash));
      log::info(log::target::utils, "server_blakehash {}", records::debug_quoted(entry.blake3_hash));
      log::info(log::target::utils, "server_size {}", records::debug_quoted(entry.size));
      if (local_hash != entry.blake3_hash) {
        log::info(log::target::utils, "zelvo-mod.exe mismatch");
        failure = add(entry);
      }
    }
    if (failure) {
      return std::unexpected(*failure);
    }
  }

  print_line(fmt::format("Time elapsed in check_and_download_files() is: {}",
                         format_elapsed(std::chrono::steady_clock::now() - start)));
  return fetch;
}

}  // namespace zelvo::core
