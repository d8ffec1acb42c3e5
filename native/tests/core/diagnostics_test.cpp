#include "core/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>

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

// Lines gathered past several blocks come out whole and in order, before a line printed after
// them, and those still gathered come out when the object goes.
TEST(PrintedLines, KeepsTheOrderOfEveryLineAcrossBlocks) {
  std::string expected;
  testing::internal::CaptureStdout();
  {
    PrintedLines lines;
    for (int i = 0; i < 20'000; ++i) {
      const std::string line = "!additional_content " + std::to_string(i);
      lines.add(line);
      expected += line + "\n";
    }
    lines.flush();
    print_line("Time elapsed");
    expected += "Time elapsed\n";
    lines.add("after");
    expected += "after\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

}  // namespace
}  // namespace zelvo::core
