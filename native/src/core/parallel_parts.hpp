#pragma once

#include <cstddef>
#include <functional>

// Questions about many files spread over a few threads. The file system answers lookups of
// different files at once (a path lookup in its cache takes no common lock), so a walk that asks
// for the size or the presence of thousands of files gets the answers sooner from several threads
// than from one, whatever the disk.
namespace zelvo::core {

// How many threads a walk spreads its questions over: the machine's hardware threads, 1 to 8.
std::size_t walk_threads();

// Calls `part(begin, end)` for contiguous, non-empty parts that together cover [0, count) once, at
// most `threads` of them (the calling thread runs the first), and returns when every part is done.
// A part runs on one thread, so it may keep state of its own (a folder held open) from begin to
// end. Parts for which no thread can be started run on the calling thread. When parts throw, the first
// exception thrown is rethrown here once every part has ended.
void in_parallel_parts(std::size_t count, std::size_t threads,
                       const std::function<void(std::size_t begin, std::size_t end)>& part);

// The sizes of the batches in which a walk asks its questions ahead of acting on the answers:
// small at first, so that a walk that stops at its first entries asks little in vain, then doubling
// up to a ceiling, so that the threads' start is paid rarely in a long walk. The questions asked
// in vain stay under about what the walk has used.
class GrowingBatches {
 public:
  static constexpr std::size_t first = 64;
  static constexpr std::size_t ceiling = 16384;

  // The size of the next batch.
  std::size_t next() {
    const std::size_t size = size_;
    size_ = size_ < ceiling ? 2 * size_ : ceiling;
    return size;
  }

 private:
  std::size_t size_ = first;
};

}  // namespace zelvo::core
