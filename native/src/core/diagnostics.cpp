#include "core/diagnostics.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace zelvo::core {

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const auto nanos = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  struct Unit {
    std::uint64_t size;  // nanoseconds in one unit
    int digits;          // decimal digits of the rest
    std::string_view name;
  };
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const auto& unit : units) {
    if (nanos >= unit.size) {
      const std::uint64_t whole = nanos / unit.size;
      const std::uint64_t rest = nanos % unit.size;
      if (rest == 0) {
        return fmt::format("{}{}", whole, unit.name);
      }
      std::string fraction = fmt::format("{:0{}}", rest, unit.digits);
      fraction.erase(fraction.find_last_not_of('0') + 1);
      return fmt::format("{}.{}{}", whole, fraction, unit.name);
    }
  }
  return fmt::format("{}ns", nanos);
}

void print_line(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace zelvo::core
