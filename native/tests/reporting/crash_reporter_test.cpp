#include "reporting/crash_reporter.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "support/crash_files.hpp"
#include "support/ingest.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/crash_signals.hpp"
#include "telemetry/log.hpp"
#include "telemetry/stack_trace.hpp"

namespace zelvo::reporting {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class CrashReporterTest : public ::testing::Test {
 protected:
  std::unique_ptr<CrashReporter> start(CrashReporterOptions options = {}) {
    options.dsn = test::fake_dsn(service_);
    options.release = "zelvo-launcher@0.12.0";
    auto reporter = CrashReporter::start(std::move(options));
    EXPECT_TRUE(reporter) << reporter.error();
    return std::move(*reporter);
  }

  void TearDown() override { log::install(); }

  test::IngestServer service_;
};

TEST_F(CrashReporterTest, AnErrorRecordIsOneEventWithAStackAndTheEarlierRecordsAsBreadcrumbs) {
  auto reporter = start({.home = "/home/ada"});
  log::install(reporter->log_sink());
  log::info("zelvo_launcher::utils", "reading /home/ada/games/config.cfg");
  log::write(log::Level::debug, "zelvo_launcher", "a debug record");
  log::write(log::Level::trace, "zelvo_launcher", "a trace record");
  log::warn("zelvo_launcher::zelvo", "the mirror is slow");
  log::error("zelvo_launcher", "the install failed in /home/ada/games");
  ASSERT_TRUE(reporter->flush(60s));

  const auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/api/42/envelope/");
  EXPECT_EQ(received[0].headers.at("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(received[0].headers.at("x-sentry-auth"),
            "Sentry sentry_version=7, sentry_client=zelvo.native/0.12.0, "
            "sentry_key=0123456789abcdef0123456789abcdef");
  const json event = test::envelope_event(received[0].body);
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["logger"], "zelvo_launcher");
  EXPECT_EQ(event["message"]["formatted"], "the install failed in ~/games");
  EXPECT_EQ(event["release"], "zelvo-launcher@0.12.0");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  const json expected_crumbs = {
      {{"level", "info"}, {"category", "zelvo_launcher::utils"}, {"message", "reading ~/games/config.cfg"}},
      {{"level", "warning"}, {"category", "zelvo_launcher::zelvo"}, {"message", "the mirror is slow"}}};
  const auto& crumbs = event["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(crumbs[i]["type"], "log");
    for (const auto& [key, value] : expected_crumbs[i].items()) {
      EXPECT_EQ(crumbs[i][key], value) << key;
    }
  }
  const auto& frames = event["threads"]["values"][0]["stacktrace"]["frames"];
  ASSERT_GT(frames.size(), 2u);
  EXPECT_TRUE(frames[0]["instruction_addr"].get<std::string>().starts_with("0x"));
  EXPECT_FALSE(event["debug_meta"]["images"].empty());
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
  EXPECT_TRUE(event["contexts"]["device"].contains("arch"));
  EXPECT_FALSE(event["contexts"]["device"].contains("name"));
}

// The program's own path, as the loader and /proc/self/maps give it, is resolved: with a home
// reached through a link, it carries the link's target, which the event writes "~" too.
TEST_F(CrashReporterTest, AHomeReachedThroughALinkIsWrittenHomeInTheImages) {
  const auto program = std::filesystem::canonical("/proc/self/exe");
  const auto real_home = program.parent_path().parent_path();
  const std::string expected =
      "~/" + program.parent_path().filename().string() + "/" + program.filename().string();
  test::TempDir dir;
  std::filesystem::create_directory_symlink(real_home, dir / "ada");
  const auto crashes = dir / "crash-reports";
  test::write_file(crashes / "9-999.crash",
                   "zelvo-crash 1\nsignal 11\ntime 999\nthread main\nrelease r\nframes 0\nmaps\n"
                   "7f0000000000-7f0000001000 r-xp 00000000 08:01 12 " +
                       program.string() + "\n");
  auto reporter = start({.crash_folder = crashes, .home = (dir / "ada").string()});
  reporter->capture_message(Severity::error, "zelvo_launcher", "failed in " + program.string());
  ASSERT_TRUE(reporter->flush(60s));

  const auto received = service_.received();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& request : received) {
    const json event = test::envelope_event(request.body);
    const auto& images = event["debug_meta"]["images"];
    EXPECT_TRUE(std::any_of(images.begin(), images.end(), [&](const json& image) {
      return image["code_file"] == expected;
    })) << images.dump();
    EXPECT_EQ(request.body.find(real_home.string() + "/"), std::string::npos);
  }
  EXPECT_EQ(test::envelope_event(received[1].body)["message"]["formatted"], "failed in " + expected);
}

TEST_F(CrashReporterTest, KeepsTheLatestHundredBreadcrumbs) {
  auto reporter = start();
  for (int i = 0; i < 105; ++i) {
    reporter->add_breadcrumb(Severity::info, "zelvo_launcher", std::to_string(i),
                             std::chrono::system_clock::now());
  }
  reporter->capture_message(Severity::error, "zelvo_launcher", "boom");
  ASSERT_TRUE(reporter->flush(60s));
  const auto crumbs = test::envelope_event(service_.wait_for(1).at(0).body)["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front()["message"], "5");
  EXPECT_EQ(crumbs.back()["message"], "104");
}

TEST_F(CrashReporterTest, ARateLimitedServiceIsNotAskedAgainBeforeItsTime) {
  struct Case {
    std::string_view name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t requests;  // after two events
  };
  const Case cases[] = {
      {"429 with Retry-After", 429, {{"Retry-After", "60"}}, 1},
      {"429 without headers", 429, {}, 1},
      {"accepted, errors limited", 200, {{"X-Sentry-Rate-Limits", "60:error:project"}}, 1},
      {"accepted, other categories limited",
       200,
       {{"X-Sentry-Rate-Limits", "60:transaction;session:project"}},
       2},
      {"refused without a limit", 400, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::IngestServer service;
    service.answer(c.status, c.headers);
    auto reporter = CrashReporter::start({.dsn = test::fake_dsn(service), .release = "r"});
    ASSERT_TRUE(reporter);
    (*reporter)->capture_message(Severity::error, "zelvo_launcher", "first");
    ASSERT_TRUE((*reporter)->flush(60s));
    (*reporter)->capture_message(Severity::error, "zelvo_launcher", "second");
    ASSERT_TRUE((*reporter)->flush(60s));
    EXPECT_EQ(service.received().size(), c.requests);
  }
}

TEST_F(CrashReporterTest, AFailureIsAFatalEventWithItsTextAndLocation) {
  auto reporter = start();
  reporter->capture_panic(telemetry::PanicInfo{"Force panicked!", "src/app/commands.cpp", 192, 17});
  ASSERT_TRUE(reporter->flush(60s));
  const json event = test::envelope_event(service_.wait_for(1).at(0).body);
  EXPECT_EQ(event["level"], "fatal");
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "panic");
  EXPECT_EQ(exception["value"], "Force panicked!");
  EXPECT_EQ(exception["mechanism"]["handled"], false);
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
  EXPECT_EQ(event["extra"]["location"], "src/app/commands.cpp:192:17");

  // A failure raised as a Panic carries the stack where it was raised, innermost first; the event
  // lists it caller first.
  EXPECT_FALSE(telemetry::Panic("raised here").stack().empty());
  reporter->capture_panic(telemetry::PanicInfo{"raised", "f.cpp", 1, 1, {0x1010, 0x2020}});
  ASSERT_TRUE(reporter->flush(60s));
  const json raised = test::envelope_event(service_.wait_for(2).at(1).body);
  EXPECT_EQ(raised["exception"]["values"][0]["stacktrace"]["frames"],
            json::parse(R"([{"instruction_addr":"0x2020"},{"instruction_addr":"0x1010"}])"));
}

// Crash files left by earlier runs go out oldest first by time, the newest 20 of them; the older
// ones are removed unsent.
TEST_F(CrashReporterTest, SendsTheNewestTwentyCrashFilesOldestFirst) {
  test::TempDir dir;
  test::write_crash_files(dir.path());
  auto reporter = start({.crash_folder = dir.path()});
  ASSERT_TRUE(reporter->flush(60s));
  const auto received = service_.received();
  ASSERT_EQ(received.size(), 20u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(test::envelope_event(received[i].body)["extra"]["thread"], "t" + std::to_string(i + 5));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CrashReporterOff, AnEmptyDsnGivesNoClientAndABadOneAnError) {
  auto off = CrashReporter::start({});
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, nullptr);
  EXPECT_FALSE(CrashReporter::start({.dsn = "not a dsn"}));
}

// A process that dies of a signal leaves a crash file; the next start sends it once and removes it
// when the service has answered, and keeps it while the service cannot take it.
TEST(CrashBySignal, LeavesAFileThatTheNextStartSendsOnce) {
  // Forked, so that the child writes into this process's folders. Every child is forked before
  // any thread starts here: a lock that another thread held at the fork would never be let go in
  // the child.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    std::string_view name;
    int status;
    bool kept;
  };
  const Case cases[] = {{"accepted", 200, false}, {"refused", 400, false}, {"rate-limited", 429, true}};
  std::vector<std::unique_ptr<test::TempDir>> folders;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto crashes = *folders.emplace_back(std::make_unique<test::TempDir>()) / "crash-reports";
    EXPECT_EXIT(
        {
          // Nothing handles the signal before ours: a sanitizer's handler, which ours hands the
          // signal on to, would report and exit rather than end the process by the signal.
          std::signal(SIGSEGV, SIG_DFL);
          telemetry::install_fatal_signal_handlers(crashes, "zelvo-launcher@0.12.0");
          std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto crashes = *folders[i] / "crash-reports";
    ASSERT_EQ(telemetry::pending_crash_files(crashes).size(), 1u);

    test::IngestServer service;
    service.answer(c.status);
    {
      auto reporter =
          CrashReporter::start({.dsn = test::fake_dsn(service), .release = "other", .crash_folder = crashes});
      ASSERT_TRUE(reporter);
      ASSERT_TRUE((*reporter)->flush(60s));
    }
    const auto received = service.received();
    ASSERT_EQ(received.size(), 1u);
    const json event = test::envelope_event(received[0].body);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "zelvo-launcher@0.12.0");
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
    const auto program = std::filesystem::canonical("/proc/self/exe").string();
    const auto& images = event["debug_meta"]["images"];
    const auto own =
        std::find_if(images.begin(), images.end(), [&](const json& i) { return i["code_file"] == program; });
    ASSERT_NE(own, images.end());
    EXPECT_EQ((*own)["code_id"], telemetry::read_build_id(program));
    EXPECT_EQ(telemetry::pending_crash_files(crashes).size(), c.kept ? 1u : 0u);

    if (!c.kept) {
      // The next start finds nothing more to send.
      service.answer(200);
      auto again =
          CrashReporter::start({.dsn = test::fake_dsn(service), .release = "r", .crash_folder = crashes});
      ASSERT_TRUE(again);
      ASSERT_TRUE((*again)->flush(60s));
      EXPECT_EQ(service.received().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace zelvo::reporting
