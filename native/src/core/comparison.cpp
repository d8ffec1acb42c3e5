#include "core/comparison.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <memory_resource>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/hashing.hpp"
#include "core/parallel_parts.hpp"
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

  // Hands the content to `piece` in order, as read(), and answers whether it is UTF-8 throughout.
  template <class Piece>
  std::expected<bool, std::string> read_checking_utf8(Piece&& piece) const {
    std::string carried;  // the start of a character that the previous piece cut
    bool valid = true;
    auto read = this->read([&](std::string_view content) {
      piece(content);
      if (!valid) {
        return;
      }
      std::string_view checked = content;
      std::string joined;
      if (!carried.empty()) {
        joined = carried;
        joined += content;
        checked = joined;
      }
      const std::size_t unfinished = unfinished_character(checked);
      valid = simdjson::validate_utf8(checked.data(), checked.size() - unfinished);
      carried.assign(checked.substr(checked.size() - unfinished));
    });
    if (!read) {
      return std::unexpected(read.error());
    }
    return valid && carried.empty();
  }

  std::string not_utf8() const {
    return fmt::format("the local manifest copy {} is not UTF-8 text", path_.string());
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

// A digest as the manifests write it, 64 upper-case hexadecimal digits, packed into its 32 bytes;
// none for any other text.
std::optional<std::array<unsigned char, 32>> packed_digest(std::string_view text) {
  if (text.size() != 64) {
    return std::nullopt;
  }
  const auto nibble = [](char c) -> int {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::array<unsigned char, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return bytes;
}

// The digest of the first local entry of each path, held in less room than the local copy's text:
// each path and digest is one record in an arena (a digest in the usual form packed to its 32
// bytes), kept in the copy's order. The fetched manifest is most often listed in the same order as
// the copy, so a path is first looked for where the previous one was found, one record on; only
// elsewhere is it searched for by its hash, in a sorted index.
class LocalDigests {
 public:
  // Adds the copy's next entry.
  void add(std::string_view path, std::string_view digest) { order_.push_back(store(path, digest)); }

  // Makes the index, once every entry is added: the first entry of each path, sorted by the hash of
  // the path; an entry whose path is listed before it is marked as such, and never answers. The
  // work stays about linear whatever the copy lists: entries are compared only with the first
  // entries of other paths of the same hash.
  void index() {
    sorted_.resize(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) {
      sorted_[i] = Key{hash(path_of(order_[i])), static_cast<std::uint32_t>(i)};
    }
    std::ranges::sort(sorted_, [](const Key& a, const Key& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
    });
    std::vector<std::uint32_t> firsts;  // the first entries of the paths of the run
    for (std::size_t run = 0; run < sorted_.size();) {
      std::size_t end = run + 1;
      while (end < sorted_.size() && sorted_[end].hash == sorted_[run].hash) {
        ++end;
      }
      // Within a run of equal hashes (almost always one entry) the positions ascend.
      firsts.assign(1, sorted_[run].position);
      for (std::size_t later = run + 1; later < end; ++later) {
        Record* record = order_[sorted_[later].position];
        record->repeated = std::ranges::any_of(
            firsts, [&](std::uint32_t first) { return path_of(order_[first]) == path_of(record); });
        if (!record->repeated) {
          firsts.push_back(sorted_[later].position);
        }
      }
      run = end;
    }
    std::erase_if(sorted_, [this](const Key& key) { return order_[key.position]->repeated; });
  }

  // Whether the copy lists `path` with the digest text `digest`; none when it lists no such path.
  std::optional<bool> same_digest(std::string_view path, std::string_view digest) {
    const Record* record = nullptr;
    if (next_ < order_.size() && !order_[next_]->repeated && path_of(order_[next_]) == path) {
      record = order_[next_++];
    } else if (auto position = find(path)) {
      record = order_[*position];
      next_ = *position + 1;
    } else {
      return std::nullopt;
    }
    const char* kept = bytes_of(record) + record->path_size;
    if (record->packed) {
      const auto packed = packed_digest(digest);
      return packed &&
             std::equal(packed->begin(), packed->end(), reinterpret_cast<const unsigned char*>(kept));
    }
    return std::string_view(kept, record->digest_size) == digest;
  }

 private:
  struct Record {
    std::uint32_t path_size;
    std::uint32_t digest_size;  // the bytes kept: 32 when packed
    bool packed;
    bool repeated;  // an earlier entry lists the same path
  };
  // Half the bits of the path's hash are enough to keep the runs of equal hashes short.
  struct Key {
    std::uint32_t hash;
    std::uint32_t position;  // in order_
  };

  // A record's header is followed by its path, then its digest.
  static const char* bytes_of(const Record* record) { return reinterpret_cast<const char*>(record + 1); }

  static std::string_view path_of(const Record* record) {
    return std::string_view(bytes_of(record), record->path_size);
  }

  static std::uint32_t hash(std::string_view path) {
    const std::uint64_t full = std::hash<std::string_view>{}(path);
    return static_cast<std::uint32_t>(full ^ (full >> 32));
  }

  // The position of the first entry listing `path`.
  std::optional<std::size_t> find(std::string_view path) const {
    const std::uint32_t wanted = hash(path);
    auto at = std::ranges::lower_bound(sorted_, wanted, {}, &Key::hash);
    for (; at != sorted_.end() && at->hash == wanted; ++at) {
      if (path_of(order_[at->position]) == path) {
        return at->position;
      }
    }
    return std::nullopt;
  }

  Record* store(std::string_view path, std::string_view digest) {
    const auto packed = packed_digest(digest);
    const std::size_t digest_size = packed ? packed->size() : digest.size();
    void* place = arena_.allocate(sizeof(Record) + path.size() + digest_size, alignof(Record));
    auto* record = new (place) Record{static_cast<std::uint32_t>(path.size()),
                                      static_cast<std::uint32_t>(digest_size), packed.has_value(), false};
    char* out = std::copy(path.begin(), path.end(), reinterpret_cast<char*>(record + 1));
    if (packed) {
      std::copy(packed->begin(), packed->end(), reinterpret_cast<unsigned char*>(out));
    } else {
      std::copy(digest.begin(), digest.end(), out);
    }
    return record;
  }

  std::pmr::monotonic_buffer_resource arena_;
  std::vector<Record*> order_;  // every entry of the copy, in its order
  std::vector<Key> sorted_;     // the first entry of each path, by the hash of the path
  std::size_t next_ = 0;        // where the next path is looked for first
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

// Whether something stands at a manifest path in the game folder, as the path text that
// join_path_text() makes of them names it; asked relative to the game folder held open.
class GameFiles {
 public:
  explicit GameFiles(const std::string& game_folder) : game_folder_(game_folder) {
    if (auto opened = platform::FolderEntries::open(game_folder)) {
      folder_.emplace(std::move(*opened));
    }
  }

  bool exists(std::string_view path) {
    if (!folder_) {
      // No folder to ask relative to (an empty game path names none): the joined path tells.
      std::error_code error;
      return std::filesystem::exists(
          std::filesystem::status(platform::to_fs_path(join_path_text(game_folder_, path)), error));
    }
    // The system reads a path text up to a NUL byte.
    return folder_->exists(path.substr(0, path.find('\0')));
  }

 private:
  const std::string& game_folder_;
  std::optional<platform::FolderEntries> folder_;
};

// Where a fetched entry stands against the local copy and the game folder.
enum class Standing : unsigned char {
  unlisted,        // the copy lists no such path
  digest_changed,  // the copy lists the path with another digest
  missing,         // the same digest, and nothing stands at the path
  present,         // the same digest, and something stands there
};

// The standings of the fetched entries in document order, one byte each. Whether something stands
// at a path is asked in batches, each spread over a few threads.
class Standings {
 public:
  explicit Standings(const std::string& game_folder) : game_folder_(game_folder) {}

  // The next entry, with the copy's answer for its path and digest (LocalDigests::same_digest).
  void add(std::string_view path, std::optional<bool> same_digest) {
    if (!same_digest || !*same_digest) {
      standings_.push_back(same_digest ? Standing::digest_changed : Standing::unlisted);
      return;
    }
    standings_.push_back(Standing::missing);
    if (asked_ == paths_.size()) {
      paths_.emplace_back();
      numbers_.emplace_back();
    }
    paths_[asked_].assign(path);
    numbers_[asked_++] = standings_.size() - 1;
    if (asked_ == batch_size_) {
      ask();
    }
  }

  // Asks for what is still unanswered.
  void finish() { ask(); }

  // The standing of entry `number` (from 0) as added.
  Standing of(std::size_t number) const { return standings_.at(number); }

 private:
  void ask() {
    in_parallel_parts(asked_, walk_threads(), [this](std::size_t begin, std::size_t end) {
      GameFiles game_files(game_folder_);
      for (std::size_t i = begin; i < end; ++i) {
        if (game_files.exists(paths_[i])) {
          standings_[numbers_[i]] = Standing::present;
        }
      }
    });
    asked_ = 0;
    batch_size_ = batches_.next();
  }

  const std::string& game_folder_;
  std::vector<Standing> standings_;
  // The batch of paths to ask about and their entries' numbers, kept from batch to batch so that
  // the texts keep their room.
  std::vector<std::string> paths_;
  std::vector<std::size_t> numbers_;
  std::size_t asked_ = 0;
  GrowingBatches batches_;
  std::size_t batch_size_ = batches_.next();
};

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
  // The local copy is read once, its entries kept as they come; what is wrong with it is told in
  // the order the checks are made: the copy cannot be read, it is not UTF-8, the fetched text is
  // no manifest, the copy is no manifest.
  LocalDigests local;
  FileInfoStream local_entries(
      [&local](const FileInfoView& entry) { local.add(entry.path, entry.blake3_hash); });
  auto utf8 = local_copy->read_checking_utf8([&](std::string_view piece) { local_entries.feed(piece); });
  if (!utf8) {
    return std::unexpected(utf8.error());
  }
  if (!*utf8) {
    return std::unexpected(local_copy->not_utf8());
  }
  local.index();
  // The fetched text is read whole first, and what the comparison needs of the game folder is
  // learnt on the way: where the copy lists an entry's path with its digest, whether something
  // stands there, asked a batch of entries at a time over a few threads.
  Standings standings(game_folder);
  if (auto checked = for_each_file_info(manifest_text,
                                        [&](const FileInfoView& entry) {
                                          standings.add(entry.path,
                                                        local.same_digest(entry.path, entry.blake3_hash));
                                        });
      !checked) {
    return std::unexpected(fmt::format("the fetched manifest is not readable: {}", checked.error()));
  }
  standings.finish();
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
  std::size_t number = 0;
  auto compare = [&](const FileInfoView& entry) {
    if (failure) {
      return;
    }
    const bool skip_optional = entry.is_additional() && !additional;
    const Standing standing = standings.of(number++);
    if (standing == Standing::unlisted) {
      failure = add(entry);
    } else if (standing == Standing::digest_changed) {
      if (skip_optional) {
        log::info(log::target::utils, "Skipping additional content");
      } else {
        failure = add(entry);
      }
    } else if (standing == Standing::missing) {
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
