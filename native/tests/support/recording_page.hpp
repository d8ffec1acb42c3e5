#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/call.hpp"

namespace zelvo::test {

// A page that records the replies and events it is given, from any thread.
class RecordingPage final : public bridge::Page {
 public:
  struct Answer {
    bridge::Reply reply;
    bridge::CallbackId success;
    bridge::CallbackId error;
  };
  struct Event {
    std::string name;
    std::string payload;
  };

  void respond(const bridge::Reply& reply, bridge::CallbackId success, bridge::CallbackId error) override {
    std::lock_guard lock(mutex_);
    answers_.push_back({reply, success, error});
    changed_.notify_all();
  }

  bool emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(payload)});
    changed_.notify_all();
    return open_;
  }

  // From now on emit() reports the page as gone (the events are still recorded).
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

  // The events once there are at least `count` of them, or what there is after `timeout`.
  std::vector<Event> wait_for_events(std::size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    return events_;
  }

  // The answers once there are at least `count` of them, or what there is after `timeout`.
  std::vector<Answer> wait_for_answers(std::size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
    return answers_;
  }

  std::vector<Answer> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  std::vector<Event> events_;
  bool open_ = true;
};

}  // namespace zelvo::test
