/*
 * Checks that in_parallel_parts splits the indices [0, count) into contiguous half-open parts and
 * calls the callback once per part, possibly on several threads. The first test records each part
 * under a mutex and counts visits per index atomically. It then checks, after the call returns,
 * how many parts there were, how big each was, and that each index was visited once. The second
 * test throws from one part and expects the exception to reach the caller only after the other
 * parts have run.
 */
#include "core/parallel_parts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelvo::core {
namespace {

TEST(ParallelPartsTest, CoversEveryIndexOnceInContiguousPartsNoMoreThanTheThreads) {
  struct Case {
    std::size_t count;
    std::size_t threads;
    std::size_t parts;
  };
  // Zero threads still give one part, fewer indices than threads give one part per index, and zero
  // indices give no parts.
  for (const Case c : {Case{0, 4, 0}, Case{1, 4, 1}, Case{5, 0, 1}, Case{5, 1, 1}, Case{5, 8, 5},
                       Case{1000, 3, 3}, Case{1001, 8, 8}}) {
    SCOPED_TRACE(testing::Message() << c.count << " indices, " << c.threads << " threads");
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::vector<std::atomic<int>> visits(c.count);
    in_parallel_parts(c.count, c.threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        ++visits[i];
      }
      const std::lock_guard lock(mutex);
      parts.emplace_back(begin, end);
    });
    EXPECT_EQ(parts.size(), c.parts);
    for (const auto& [begin, end] : parts) {
      EXPECT_LT(begin, end);
      // For 1001 indices in 8 parts the bound is 1001 / 8 + 1 = 126. The loop is empty when parts
      // is 0, so that case never divides.
      EXPECT_LE(end - begin, c.count / c.parts + 1) << "the parts are about even";
    }
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(visits[i], 1) << "index " << i;
    }
  }
}

TEST(ParallelPartsTest, RethrowsAPartsExceptionOnceEveryPartHasEnded) {
  std::atomic<std::size_t> visited = 0;
  EXPECT_THROW(in_parallel_parts(400, 4,
                                 [&](std::size_t begin, std::size_t end) {
                                   // The test relies on 400 indices over 4 threads giving parts
                                   // that begin at 0, 100, 200 and 300, so the other three parts
                                   // add 300 to visited.
                                   if (begin == 100) {
                                     throw std::runtime_error("part failed");
                                   }
                                   visited += end - begin;
                                 }),
               std::runtime_error);
  EXPECT_EQ(visited, 300u) << "the other parts ran to their end";
}

}  // namespace
}  // namespace zelvo::core
