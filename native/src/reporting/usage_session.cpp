/*
 * Hands out session ids under a mutex. The id is renewed when none exists yet or when the event
 * comes more than an hour after the latest event time seen.
 */
#include "reporting/usage_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace zelvo::reporting {

namespace {

constexpr auto idle_limit = std::chrono::hours(1);

}  // namespace

std::string UsageSession::id_at(std::chrono::system_clock::time_point time) {
  std::lock_guard lock(mutex_);
  if (id_.empty() || time - last_event_ > idle_limit) {
    // One engine per thread, seeded once from random_device.
    thread_local std::mt19937_64 random{std::random_device{}()};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // The modulo keeps 8 digits, zero-padded: 42 appends "00000042" after the epoch seconds.
    id_ = fmt::format("{}{:08}", seconds, random() % 100000000);
  }
  // max keeps the latest time from moving back when events arrive out of order.
  last_event_ = std::max(last_event_, time);
  return id_;
}

}  // namespace zelvo::reporting
