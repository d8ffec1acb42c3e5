#include "core/outdated.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/comparison.hpp"
#include "core/diagnostics.hpp"
#include "core/game_folder.hpp"
#include "core/hashing.hpp"
#include "core/manifest_document.hpp"
#include "core/parallel_parts.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {

// One manifest entry as the walk without a local copy reads it, gathered before its turn comes so
// that the sizes of a batch of entries are asked for together.
struct WalkItem {
  std::string path;
  bool optional = false;
  bool executable = false;  // compared by digest, in its turn
  bool skipped = false;     // optional content not wanted: nothing is compared
  // The size or digest that the local file is compared with, or why it could not be read.
  std::expected<std::string, std::string> expected_value;
  std::string local_size;  // asked for before the entry's turn, unless executable or skipped
};

// The walk without a local copy. Entries are gathered in batches; each batch's sizes are asked for
// at once over a few threads, then its entries are gone through in document order exactly as if
// each were read and compared in its turn: the same lines, logs and answer, and nothing after
// the entry that decides.
class Walk {
 public:
  Walk(std::string_view game_folder, bool additional) : game_folder_(game_folder), additional_(additional) {}

  // Reads one entry into the batch; false when the reading must stop (the entry cannot be read, or
  // the batch it completed decided the answer).
  bool gather(simdjson::dom::element value) {
    auto entry = WalkEntry::from(value, ++number_);
    auto path = entry ? entry->text(0) : std::unexpected(entry.error());
    auto optional_text = path ? entry->text(4) : path;
    if (!optional_text) {
      // Told only when no entry before this one decides.
      unreadable_ = std::move(optional_text.error());
      return false;
    }
    WalkItem& item = next_item();
    item.path.assign(*path);
    item.optional = *optional_text == "true";
    item.executable = path->ends_with(".exe");
    item.skipped = !item.executable && item.optional && !additional_;
    if (!item.skipped) {
      if (auto text = entry->text(item.executable ? 2 : 1); text && item.expected_value) {
        item.expected_value->assign(*text);
      } else if (text) {
        item.expected_value = std::string(*text);
      } else {
        item.expected_value = std::unexpected(std::move(text.error()));
      }
    }
    return used_ < batch_size_ || settle();
  }

  // Goes through what is gathered and gives the answer.
  std::expected<bool, std::string> finish() {
    if (settle() && unreadable_) {
      failure_ = std::move(unreadable_);
    }
    if (failure_) {
      return std::unexpected(std::move(*failure_));
    }
    lines_.flush();
    return outdated_;
  }

 private:
  WalkItem& next_item() {
    if (used_ == items_.size()) {
      items_.emplace_back();
    }
    return items_[used_++];
  }

  // Asks for the batch's sizes, then goes through its entries in order; false once the answer is
  // decided.
  bool settle() {
    if (decided_) {
      return false;
    }
    in_parallel_parts(used_, walk_threads(), [this](std::size_t begin, std::size_t end) {
      LocalFileSizes sizes;
      std::string local_path;
      for (std::size_t i = begin; i < end; ++i) {
        WalkItem& item = items_[i];
        if (!item.executable && !item.skipped) {
          item.local_size = sizes(join(local_path, item.path));
        }
      }
    });
    const std::size_t count = std::exchange(used_, 0);
    batch_size_ = batches_.next();
    for (std::size_t i = 0; i < count && !decided_; ++i) {
      settle(items_[i]);
    }
    return !decided_;
  }

  void settle(const WalkItem& item) {
    lines_.add(item.optional ? "!additional_content true" : "!additional_content false");
    std::string hashed;
    if (item.executable) {
      lines_.flush();
      log::info(log::target::zelvo, "using hash to compare exe!");
      hashed = local_file_hash(join(local_path_, item.path));
    } else if (item.skipped) {
      log::info(log::target::zelvo, "Skipping additional content {}", item.path);
      return;
    }
    if (!item.expected_value) {
      failure_ = item.expected_value.error();
      decided_ = true;
    } else if ((item.executable ? hashed : item.local_size) != *item.expected_value) {
      outdated_ = true;
      decided_ = true;
    }
  }

  const std::string& join(std::string& buffer, std::string_view path) const {
    buffer.assign(game_folder_);
    buffer += '/';
    buffer += path;
    return buffer;
  }

  std::string_view game_folder_;
  bool additional_;
  std::vector<WalkItem> items_;  // kept from batch to batch, so that their texts keep their room
  std::size_t used_ = 0;
  GrowingBatches batches_;
  std::size_t batch_size_ = batches_.next();
  std::size_t number_ = 0;
  std::optional<std::string> unreadable_;
  std::optional<std::string> failure_;
  bool outdated_ = false;
  bool decided_ = false;
  std::string local_path_;
  PrintedLines lines_;
};

}  // namespace

std::expected<bool, std::string> expensive_function(std::string_view game_folder,
                                                    const std::expected<Manifest, std::string>& manifest,
                                                    bool additional) {
  const auto start = std::chrono::steady_clock::now();
  bool outdated = false;
  if (manifest) {
    Walk walk(game_folder, additional);
    manifest->for_each_entry([&walk](simdjson::dom::element value) { return walk.gather(value); });
    auto answer = walk.finish();
    if (!answer) {
      return answer;
    }
    outdated = *answer;
  }
  print_line(fmt::format("Time elapsed in expensive_function() is: {}",
                         format_elapsed(std::chrono::steady_clock::now() - start)));
  return outdated;
}

asio::awaitable<std::expected<std::pair<bool, std::uint64_t>, std::string>> check_is_zelvo_outdated(
    net::Runtime& runtime, const Endpoints& endpoints, records::GameInstall install, std::string region,
    bool additional) {
  log::info(log::target::zelvo, "additional_content {}", additional);
  // The folder is held only while it is worked on here, not while the mirror is asked: a slow
  // mirror must not keep an install out.
  {
    auto held = hold_game_folder(install.game_path, GameFolderUse::check);
    if (!held) {
      log::warn(log::target::zelvo, "{}", held.error());
      co_return std::unexpected(held.error());
    }
    repair_game_folder(install);

    if (auto version = get_zelvo_version_number(install); !version) {
      log::warn(log::target::zelvo, "{}", version.error());
      co_return std::unexpected(version.error());
    }
  }

  // The manifest is asked for twice; what decides is whether a local copy exists. The comparison
  // reads the second answer entry by entry, and the walk the first: the answer not read is let go
  // as it arrives, so that no more than one manifest is held at a time.
  const bool has_local_copy = co_await local_manifest_exists(runtime);
  std::expected<std::string, std::string> manifest_text = std::unexpected(std::string());
  std::expected<Manifest, std::string> manifest = std::unexpected(std::string());
  if (has_local_copy) {
    (void)co_await ask_for_manifest(runtime, endpoints, region);
    manifest_text = co_await fetch_manifest_text(runtime, endpoints, region);
    if (!manifest_text) {
      co_return std::unexpected(manifest_text.error());
    }
  } else {
    manifest = co_await fetch_manifest(runtime, endpoints, region);
    if (auto asked = co_await ask_for_manifest(runtime, endpoints, region); !asked) {
      co_return std::unexpected(asked.error());
    }
    // A manifest that could not be fetched or read has no entries to walk, and walking none
    // would report the mod as up to date: say why instead.
    if (!manifest) {
      co_return std::unexpected(fmt::format("the fetched manifest is not readable: {}", manifest.error()));
    }
  }

  // An install that started meanwhile would be compared half-way through; the folder is not held
  // while the mirror is asked, so that a slow mirror keeps no install out.
  auto held = hold_game_folder(install.game_path, GameFolderUse::check);
  if (!held) {
    log::warn(log::target::zelvo, "{}", held.error());
    co_return std::unexpected(held.error());
  }
  bool outdated = false;
  std::uint64_t bytes_to_fetch = 0;
  if (has_local_copy) {
    auto fetch = check_and_download_files(install.game_path, *manifest_text, additional);
    if (!fetch) {
      co_return std::unexpected(fetch.error());
    }
    outdated = fetch->total != 0;
    bytes_to_fetch = fetch->total;
  } else {
    auto walked = expensive_function(install.game_path, manifest, additional);
    if (!walked) {
      co_return std::unexpected(walked.error());
    }
    outdated = *walked;
  }
  log::info(log::target::zelvo, "outdated? {}", outdated);
  co_return std::pair{outdated, bytes_to_fetch};
}

}  // namespace zelvo::core
