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

namespace {

// Bytes of whole lines that PrintedLines gathers before it writes them.
constexpr std::size_t kPrintedBlockBytes = 64 * 1024;

// Writes `bytes`, then `line_end` when it is not 0, as one piece among the pieces of all threads,
// and flushes them.
void write_piece(std::string_view bytes, char line_end) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (line_end != 0) {
    std::fputc(line_end, stdout);
  }
  std::fflush(stdout);
}

}  // namespace

void print_line(std::string_view line) {
  write_piece(line, '\n');
}

void PrintedLines::add(std::string_view line) {
  pending_.append(line);
  pending_.push_back('\n');
  if (pending_.size() >= kPrintedBlockBytes) {
    flush();
  }
}

void PrintedLines::flush() {
  if (pending_.empty()) {
    return;
  }
  write_piece(pending_, 0);
  pending_.clear();
}

}  // namespace zelvo::core
