#include "app/telemetry.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/ingest.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/usage_queue.hpp"

namespace zelvo::app {
namespace {

using namespace std::chrono_literals;

TEST(ReleaseName, IsBuiltOnceFromThePackageAndItsVersion) {
  const std::string& first = init_release_name();
  EXPECT_EQ(first, "zelvo-launcher@0.12.0");
  EXPECT_EQ(&init_release_name(), &first);
}

// std::terminate, here from an exception that ends a thread, is a failure like any other: the
// usage event "panic" goes out, then the crash report, and the abort that ends the process leaves
// no crash file behind to be sent a second time.
TEST(Telemetry, AnExceptionThatEndsAThreadIsReportedToBothServicesOnce) {
  // Forked, so that the child reports to this process's fake services and folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir data;
  test::IngestServer crash_reports;
  test::IngestServer usage;
  test::ScopedEnv data_env("XDG_DATA_HOME", data.path().c_str());
  const TelemetrySettings settings{
      test::fake_dsn(crash_reports), "A-SH-0123456789", usage.base_url(), 1h, 60s, 60s};
  EXPECT_EXIT(
      {
        telemetry::UsageQueue queue;
        Telemetry reporting(settings, queue);
        std::thread([] { throw std::runtime_error("the worker failed"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "the worker failed");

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
