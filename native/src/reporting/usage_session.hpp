#pragma once

#include <chrono>
#include <mutex>
#include <string>

// The session that usage events belong to, as the Aptabase service reads it: epoch seconds
// followed by 8 random digits, renewed after an hour without events.
namespace zelvo::reporting {

// Thread-safe.
class UsageSession {
 public:
  // The session id of an event at `time`; an event later than an hour after the latest one starts
  // a new session.
  std::string id_at(std::chrono::system_clock::time_point time);

 private:
  std::mutex mutex_;
  std::string id_;
  std::chrono::system_clock::time_point last_event_;
};

}  // namespace zelvo::reporting
