#include "telemetry/crash_signals.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zelvo::telemetry {
namespace {

TEST(CrashFile, RefusesTextsThatAreNotOne) {
  EXPECT_TRUE(
      parse_crash_file("zelvo-crash 1\nsignal 11\ntime 5\nthread main\nrelease r\nframes 1\n0x10\nmaps\n"));
  for (std::string_view bad :
       {"", "zelvo-crash 2\n", "zelvo-crash 1\nsignal x\n",
        "zelvo-crash 1\nsignal 11\ntime 5\nthread t\nrelease r\nframes 2\n0x10\nmaps\n",
        "zelvo-crash 1\nsignal 11\ntime 5\nthread t\nrelease r\nframes 1\n0x10\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_crash_file(bad));
  }
}

}  // namespace
}  // namespace zelvo::telemetry
