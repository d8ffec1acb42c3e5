#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Diagnostic lines that the checks print straight to standard output, besides the log.
namespace zelvo::core {

// An elapsed time with its unit: "s" from one second up, else "ms", else "µs", else "ns"; the
// whole number of the unit, then, only when the rest is not zero, a point and the rest in up to
// nine decimal digits without trailing zeros ("2s", "1.5s", "12.345678ms", "830ns").
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// Writes `line` and a line end to standard output and flushes it. Lines from several threads
// never interleave.
void print_line(std::string_view line);

// Lines for standard output, gathered and written in blocks of whole lines: a walk prints one line
// per manifest entry, and one write for each would cost as much as the walk's own work. The lines
// come out in order, with print_line()'s guarantee for each block, when a block fills, on flush()
// (which a walk calls before anything slow, such as hashing a file or a download) and when the
// object goes. Not thread-safe: one object belongs to one walk.
class PrintedLines {
 public:
  PrintedLines() = default;
  PrintedLines(const PrintedLines&) = delete;
  PrintedLines& operator=(const PrintedLines&) = delete;
  ~PrintedLines() { flush(); }

  void add(std::string_view line);
  void flush();

 private:
  std::string pending_;
};

}  // namespace zelvo::core
