#include "core/diagnostics.hpp"

#include <gtest/gtest.h>

namespace zelvo::core {
namespace {

TEST(FormatElapsed, PicksTheLargestUnitAndTrimsTrailingZeros) {
  using std::chrono::nanoseconds;
  struct Case {
    long long nanos;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0ns"},
      {830, "830ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {999'999, "999.999µs"},
      {12'345'678, "12.345678ms"},
      {1'000'000, "1ms"},
      {2'000'000'000, "2s"},
      {1'500'000'000, "1.5s"},
      {61'000'000'001, "61.000000001s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_elapsed(nanoseconds(c.nanos)), c.text);
  }
}

}  // namespace
}  // namespace zelvo::core
