#include "app/telemetry.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include "support/ingest.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::app {
namespace {

TEST(ReleaseName, IsBuiltOnceFromThePackageAndItsVersion) {
  const std::string& first = init_release_name();
  EXPECT_EQ(first, "zelvo-launcher@0.12.0");
  EXPECT_EQ(&init_release_name(), &first);
}

// std::terminate, here from an exception that ends a thread, is a failure like any other: the
// usage event "panic" goes out, then the crash report, and the abort that ends the process leaves
// no crash file behind to be sent a second time.
TEST(Telemetry, AnExceptionThatEndsAThreadIsReportedToBothServicesOnce) {
  test::TempDir data;
  test::IngestServer crash_reports;
  test::IngestServer usage;
  test::ScopedEnv data_env("XDG_DATA_HOME", data.path().c_str());
  test::ScopedEnv dsn("ZELVO_SENTRY_DSN", test::fake_dsn(crash_reports).c_str());
  test::ScopedEnv key("ZELVO_APTABASE_APP_KEY", "A-SH-0123456789");
  test::ScopedEnv host("ZELVO_APTABASE_HOST", usage.base_url().c_str());
  test::ScopedEnv panic_wait("ZELVO_PANIC_WAIT_MS", "60000");
  test::ScopedEnv close_wait("ZELVO_TELEMETRY_CLOSE_WAIT_MS", "60000");
  const auto ended = test::run_process({ZELVO_TERMINATE_CHILD_PATH});
  EXPECT_EQ(ended.exit_code, 128 + SIGABRT) << ended.err;
  EXPECT_NE(ended.err.find("the worker failed"), std::string::npos) << ended.err;

  const auto usage_requests = usage.received();
  ASSERT_EQ(usage_requests.size(), 1u);
  const auto events = test::usage_events(usage_requests[0].body);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["eventName"], "panic");
  EXPECT_EQ(events[0]["props"]["info"], "the worker failed (<unknown>:0:0)");
  const auto crashes = crash_reports.received();
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(test::envelope_event(crashes[0].body)["exception"]["values"][0]["value"], "the worker failed");
  EXPECT_LT(usage_requests[0].sequence, crashes[0].sequence);
  const auto folder = data / "app.zelvo.tarnwick/crash-reports";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0);
}

}  // namespace
}  // namespace zelvo::app
