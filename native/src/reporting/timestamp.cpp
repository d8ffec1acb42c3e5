/*
 * Formats a system-clock time as UTC RFC 3339: gmtime_r gives the date and clock fields from whole
 * seconds, and the millisecond remainder gives the fraction.
 */
#include "reporting/timestamp.hpp"

#include <fmt/format.h>

#include <ctime>

namespace zelvo::reporting {

std::string rfc3339(std::chrono::system_clock::time_point time) {
  // Seconds and fraction both come from one truncated count, so they agree: 1500 ms gives second 1
  // and ".500".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis % 1000);
}

}  // namespace zelvo::reporting
