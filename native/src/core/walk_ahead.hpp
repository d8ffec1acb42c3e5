#pragma once

#include <simdjson.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/parallel_parts.hpp"

// The file-by-file walks of a manifest without a local copy, reading ahead: entries are gathered
// a batch at a time, the local sizes of a batch are asked for at once over a few threads, and then
// the walk takes the batch's entries one by one in document order. What the walk does in each
// entry's turn, and where it stops, is as if it read the entry and asked for the size just then.
namespace zelvo::core {

// One entry as the walks read it, by position in the entry's array of texts.
struct WalkItem {
  std::string path;         // text 0
  bool optional = false;    // text 4 is "true"
  bool executable = false;  // the path ends in ".exe": compared by digest, which the walk takes in its turn
  bool skipped = false;     // optional content that is not wanted, and no executable: nothing is compared
  // What the local file is compared with, read unless skipped: text 2 (the digest) for an
  // executable, else text 1 (the size); or why it cannot be read.
  std::expected<std::string, std::string> compared;
  // Text 2, the digest, for an entry that is neither skipped nor an executable, or why it cannot
  // be read; which matters only to a walk that fetches the entry.
  std::expected<std::string, std::string> digest;
  // The decimal size of the regular file at the path below the game folder, or the empty text when
  // there is none (local_file_size()); asked for unless skipped or an executable.
  std::string local_size;
};

class WalkAhead {
 public:
  // Called with each entry in document order; answers false to stop the walk there.
  using Turn = std::function<bool(const WalkItem& item)>;

  WalkAhead(std::string_view game_folder, bool additional, Turn turn);

  // Reads the next entry (Manifest::for_each_entry's visitor); false when the reading stops: the
  // entry cannot be read (its path or optional mark is not a text), or a turn stopped the walk.
  bool gather(simdjson::dom::element value);

  // Takes the turns still due. Answers why the reading stopped at an entry that could not be read,
  // when no turn before it stopped the walk; nothing otherwise.
  std::optional<std::string> finish();

  // Says that the game folder changed in the current turn: the sizes asked for the entries after it
  // are asked for again, each in its turn.
  void folder_changed() { stale_from_ = next_turn_; }

 private:
  WalkItem& next_item();
  bool take_turns();

  std::string_view game_folder_;
  bool additional_;
  Turn turn_;
  std::vector<WalkItem> items_;  // kept from batch to batch, so that their texts keep their room
  std::size_t used_ = 0;
  std::size_t next_turn_ = 0;
  std::size_t stale_from_;  // the first entry of the batch whose size was asked too early
  GrowingBatches batches_;
  std::size_t batch_size_ = batches_.next();
  std::size_t number_ = 0;
  std::optional<std::string> unreadable_;
  bool stopped_ = false;
};

// `game_folder` + "/" + `path` in `buffer`.
const std::string& join_local_path(std::string& buffer, std::string_view game_folder, std::string_view path);

}  // namespace zelvo::core
