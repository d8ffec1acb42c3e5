#include "core/comparison.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <array>
#include <charconv>
#include <chrono>
#include <memory_resource>
#include <unordered_map>

#include "core/diagnostics.hpp"
#include "core/hashing.hpp"
#include "core/path_text.hpp"
#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "records/quoted.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {

// The local copy is read in pieces of this size, so that it is never held whole.
constexpr std::size_t kPieceBytes = 1 << 20;

// The number of bytes at the end of `text` that begin a UTF-8 character without finishing it.
std::size_t unfinished_character(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) {
      continue;
    }
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// The local manifest copy, read from its start as often as needed. Read through the file layer,
// so that only a regular file is read: a folder there would report a size that is no content,
// and a pipe would block the check.
class LocalCopy {
 public:
  static std::expected<LocalCopy, std::string> open() {
    auto path = local_manifest_path();
    if (!path) {
      return std::unexpected("the local manifest copy has no folder: neither XDG_DATA_HOME nor HOME is set");
    }
    LocalCopy copy(std::move(*path));
    if (auto file = platform::ReadOnlyFile::open(copy.path_.native()); !file) {
      return std::unexpected(copy.cannot_read(file.error()));
    }
    return copy;
  }

  // Hands the content to `piece` in order; fails when it cannot be read.
  template <class Piece>
  std::expected<void, std::string> read(Piece&& piece) const {
    auto file = platform::ReadOnlyFile::open(path_.native());
    if (!file) {
      return std::unexpected(cannot_read(file.error()));
    }
    std::string buffer(kPieceBytes, '\0');
    for (;;) {
      auto delivered = file->read(buffer);
      if (!delivered) {
        return std::unexpected(cannot_read(delivered.error()));
      }
      if (*delivered == 0) {
        return {};
      }
      piece(std::string_view(buffer.data(), *delivered));
    }
  }

  // Fails when the content cannot be read or is not UTF-8.
  std::expected<void, std::string> check_utf8() const {
    std::string carried;  // the start of a character that the previous piece cut
    bool valid = true;
    auto read = this->read([&](std::string_view piece) {
      if (!valid) {
        return;
      }
      std::string joined;
      if (!carried.empty()) {
        joined = carried;
        joined += piece;
        piece = joined;
      }
      const std::size_t unfinished = unfinished_character(piece);
      valid = simdjson::validate_utf8(piece.data(), piece.size() - unfinished);
      carried.assign(piece.substr(piece.size() - unfinished));
    });
    if (!read) {
      return read;
    }
    if (!valid || !carried.empty()) {
      return std::unexpected(fmt::format("the local manifest copy {} is not UTF-8 text", path_.string()));
    }
    return {};
  }

 private:
  explicit LocalCopy(std::filesystem::path path) : path_(std::move(path)) {}

  std::string cannot_read(const std::error_code& error) const {
    if (error == platform::not_a_regular_file()) {
      return fmt::format("the local manifest copy {} is not a regular file", path_.string());
    }
    return fmt::format("the local manifest copy {} cannot be read: {}", path_.string(),
                       platform::os_error_text(error));
  }

  std::filesystem::path path_;
};

// The digest of the first local entry of each path. Paths and digests are copied into one arena,
// which also holds the table's nodes: a few dozen bytes beyond the texts for each entry.
class LocalDigests {
 public:
  void add(std::string_view path, std::string_view digest) {
    // The path is copied before it is known to be new: a repeated path wastes its copy, which is
    // cheaper than looking every path up twice.
    const auto [entry, added] = by_path_.try_emplace(copy(path));
    if (added) {
      entry->second = copy(digest);
    }
  }

  std::optional<std::string_view> find(std::string_view path) const {
    const auto found = by_path_.find(path);
    if (found == by_path_.end()) {
      return std::nullopt;
    }
    return found->second;
  }

 private:
  std::string_view copy(std::string_view text) {
    auto* bytes = static_cast<char*>(arena_.allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), bytes);
    return std::string_view(bytes, text.size());
  }

  std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_map<std::string_view, std::string_view> by_path_{&arena_};
};

std::expected<std::uint64_t, std::string> parse_size(const FileInfoView& info) {
  std::uint64_t size = 0;
  const char* begin = info.size.data();  // from_chars takes a range: no terminator is needed
  const char* end = begin + info.size.size();
  auto [stop, error] = std::from_chars(begin, end, size);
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

  // Each text is read entry by entry and never held as a whole document: the fetched one is read
  // twice (checked whole before anything is decided, then compared), and of the local copy only
  // the paths and digests are kept.
  auto local_copy = LocalCopy::open();
  if (!local_copy) {
    return std::unexpected(local_copy.error());
  }
  if (auto checked = local_copy->check_utf8(); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto checked = for_each_file_info(manifest_text, [](const FileInfoView&) {}); !checked) {
    return std::unexpected(fmt::format("the fetched manifest is not readable: {}", checked.error()));
  }
  LocalDigests local;
  FileInfoStream local_entries(
      [&local](const FileInfoView& entry) { local.add(entry.path, entry.blake3_hash); });
  if (auto read = local_copy->read([&](std::string_view piece) { local_entries.feed(piece); }); !read) {
    return std::unexpected(read.error());
  }
  if (auto read = local_entries.finish(); !read) {
    return std::unexpected(fmt::format("the local manifest copy is not readable: {}", read.error()));
  }

  FetchList fetch;
  auto add = [&](const FileInfoView& entry) -> std::optional<std::string> {
    auto size = parse_size(entry);
    if (!size) {
      return size.error();
    }
    if (fetch.total > UINT64_MAX - *size) {
      return std::string("the sizes of the files to fetch add up to more than 2^64 - 1 bytes");
    }
    fetch.total += *size;
    fetch.files.push_back(entry.to_file_info());
    fetch.sizes.push_back(*size);
    return std::nullopt;
  };

  std::optional<std::string> failure;
  auto compare = [&](const FileInfoView& entry) {
    if (failure) {
      return;
    }
    const bool skip_optional = entry.is_additional() && !additional;
    const std::optional<std::string_view> known_digest = local.find(entry.path);
    if (!known_digest) {
      failure = add(entry);
    } else if (*known_digest != entry.blake3_hash) {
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
  };
  // The text was read whole above, so this reading visits every entry.
  (void)for_each_file_info(manifest_text, compare);
  if (failure) {
    return std::unexpected(*failure);
  }

  print_line(fmt::format("Time elapsed in check_and_download_files() is: {}",
                         format_elapsed(std::chrono::steady_clock::now() - start)));
  return fetch;
}

}  // namespace zelvo::core
