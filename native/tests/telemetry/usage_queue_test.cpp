/*
 * Checks UsageQueue: take_all hands over, oldest first, what was tracked since the last call and
 * leaves the queue empty; a bounded queue drops its oldest event; and concurrent track calls lose
 * nothing.
 */
#include "telemetry/usage_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zelvo::telemetry {
namespace {

// Joins name and props, so one comparison checks both fields.
std::vector<std::string> names(const std::vector<UsageEvent>& events) {
  std::vector<std::string> taken;
  for (const auto& event : events) {
    taken.push_back(event.name + " " + event.props);
  }
  return taken;
}

TEST(UsageQueue, HandsOverEveryEventOnceOldestFirst) {
  UsageQueue queue;
  queue.track("app_started", "{}");
  queue.track("tab_switch", R"({"name":"/settings"})");
  EXPECT_EQ(names(queue.take_all()),
            (std::vector<std::string>{"app_started {}", R"(tab_switch {"name":"/settings"})"}));
  EXPECT_TRUE(queue.take_all().empty());
}

TEST(UsageQueue, DropsTheOldestPastItsCapacity) {
  // Capacity 2: tracking a third event drops a, the oldest.
  UsageQueue queue(2);
  queue.track("a", "{}");
  queue.track("b", "{}");
  queue.track("c", "{}");
  EXPECT_EQ(names(queue.take_all()), (std::vector<std::string>{"b {}", "c {}"}));
}

TEST(UsageQueue, TakesEventsFromManyThreads) {
  UsageQueue queue;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&queue] {
      for (int i = 0; i < 100; ++i) {
        queue.track("tick", "{}");
      }
    });
  }
  // Destroying the jthreads joins them, so all 400 track calls have finished before take_all runs.
  threads.clear();
  EXPECT_EQ(queue.take_all().size(), 400u);
}

}  // namespace
}  // namespace zelvo::telemetry
