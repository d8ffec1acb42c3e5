/*
 * Collects manifest entries into a batch of WalkItems, asks for the batch's local file sizes over
 * several threads, then hands each item to the turn callback in document order. gather() takes one
 * entry at a time and calls take_turns() once the batch is full. finish() runs the last partial
 * batch and reports an unreadable entry only when no turn has stopped the walk. Items are reused
 * from batch to batch, so their string buffers keep their capacity.
 */
#include "core/walk_ahead.hpp"

#include <limits>
#include <utility>

#include "core/hashing.hpp"
#include "core/manifest_document.hpp"

namespace zelvo::core {

namespace {

// Reuses target's string buffer when both target and text hold a value; otherwise target is
// replaced whole, value or error.
void assign(std::expected<std::string, std::string>& target,
            std::expected<std::string_view, std::string> text) {
  if (text && target) {
    target->assign(*text);
  } else if (text) {
    target = std::string(*text);
  } else {
    target = std::unexpected(std::move(text.error()));
  }
}

}  // namespace

// Builds the path in the caller's buffer and returns it, so loops reuse one allocation: "C:/g"
// with "a/b" gives "C:/g/a/b".
const std::string& join_local_path(std::string& buffer, std::string_view game_folder, std::string_view path) {
  buffer.assign(game_folder);
  buffer += '/';
  buffer += path;
  return buffer;
}

WalkAhead::WalkAhead(std::string_view game_folder, bool additional, Turn turn)
    : game_folder_(game_folder),
      additional_(additional),
      turn_(std::move(turn)),
      stale_from_(std::numeric_limits<std::size_t>::max()) {}

WalkItem& WalkAhead::next_item() {
  if (used_ == items_.size()) {
    items_.emplace_back();
  }
  return items_[used_++];
}

bool WalkAhead::gather(simdjson::dom::element value) {
  auto entry = WalkEntry::from(value, ++number_);
  // Position 0 holds the path and position 4 the optional flag. The first failure along the chain
  // becomes optional_text's error, so an entry without a fifth text stops the gathering here.
  auto path = entry ? entry->text(0) : std::unexpected(entry.error());
  auto optional_text = path ? entry->text(4) : path;
  if (!optional_text) {
    // Told only when no turn before this entry stops the walk.
    unreadable_ = std::move(optional_text.error());
    return false;
  }
  WalkItem& item = next_item();
  item.path.assign(*path);
  item.optional = *optional_text == "true";
  item.executable = path->ends_with(".exe");
  item.skipped = !item.executable && item.optional && !additional_;
  if (!item.skipped) {
    // Executables are compared by their digest text at position 2, other files by their size text
    // at position 1; skipped items read neither.
    assign(item.compared, entry->text(item.executable ? 2 : 1));
    if (!item.executable) {
      assign(item.digest, entry->text(2));
    }
  }
  // Gathering goes on until the batch is full, then the answer is whether the turns let the walk
  // continue.
  return used_ < batch_size_ || take_turns();
}

bool WalkAhead::take_turns() {
  if (stopped_) {
    return false;
  }
  in_parallel_parts(used_, walk_threads(), [this](std::size_t begin, std::size_t end) {
    LocalFileSizes sizes;
    std::string local_path;
    for (std::size_t i = begin; i < end; ++i) {
      WalkItem& item = items_[i];
      if (!item.executable && !item.skipped) {
        item.local_size = sizes(join_local_path(local_path, game_folder_, item.path));
      }
    }
  });
  // used_ returns to 0 so that the next gather refills from item 0, and the batch size grows
  // through GrowingBatches: 64, 128 and so on, up to 16384.
  const std::size_t count = std::exchange(used_, 0);
  batch_size_ = batches_.next();
  stale_from_ = std::numeric_limits<std::size_t>::max();
  std::string local_path;
  for (next_turn_ = 0; next_turn_ < count && !stopped_;) {
    WalkItem& item = items_[next_turn_++];
    if (next_turn_ > stale_from_ && !item.executable && !item.skipped) {
      item.local_size = local_file_size(join_local_path(local_path, game_folder_, item.path));
    }
    // Once a turn answers false, this loop ends, and every later take_turns() call returns false
    // at once.
    stopped_ = !turn_(item);
  }
  return !stopped_;
}

std::optional<std::string> WalkAhead::finish() {
  // The last batch's turns run first, and the unreadable entry's error is returned only when none
  // of them stopped the walk.
  if (take_turns() && unreadable_) {
    return std::move(unreadable_);
  }
  return std::nullopt;
}

}  // namespace zelvo::core
