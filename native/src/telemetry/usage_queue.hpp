#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo::telemetry {

// A usage event waiting to be sent: its name, its properties (a JSON object as text) and when it
// happened.
struct UsageEvent {
  std::string name;
  std::string props;
  std::chrono::system_clock::time_point time;
};

// The usage events recorded by the page and the native side, until the usage-analytics client
// takes them. Thread-safe. Holds at most `capacity` events: past that the oldest are dropped, so
// that a client that cannot send never costs more than that.
class UsageQueue {
 public:
  explicit UsageQueue(std::size_t capacity = 1000) : capacity_(capacity) {}

  void track(std::string name, std::string props) {
    std::lock_guard lock(mutex_);
    if (events_.size() == capacity_) {
      events_.pop_front();
    }
    events_.push_back({std::move(name), std::move(props), std::chrono::system_clock::now()});
  }

  // Takes every waiting event, oldest first.
  std::vector<UsageEvent> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<UsageEvent> taken(std::make_move_iterator(events_.begin()),
                                  std::make_move_iterator(events_.end()));
    events_.clear();
    return taken;
  }

  // Puts events taken earlier and not sent back in front of those queued since, in their order;
  // past the capacity the oldest are dropped.
  void put_back(std::vector<UsageEvent> events) {
    std::lock_guard lock(mutex_);
    events_.insert(events_.begin(), std::make_move_iterator(events.begin()),
                   std::make_move_iterator(events.end()));
    while (events_.size() > capacity_) {
      events_.pop_front();
    }
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::deque<UsageEvent> events_;
};

}  // namespace zelvo::telemetry
