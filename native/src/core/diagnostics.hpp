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

}  // namespace zelvo::core
