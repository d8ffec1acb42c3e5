/*
 * Checks route_glib_log, which sends GLib's log records to the launcher's log. Criticals become
 * ERROR, warnings WARN and messages INFO. Info records appear only for domains that
 * G_MESSAGES_DEBUG names, and debug records never appear. The domain follows "glib::", and a
 * record without one is tagged plain "glib". GlibLogSettings saves and restores the environment
 * and GLib's fatal mask around the first test, and the death test checks that an error record is
 * written before GLib ends the process.
 */
#include "shell/glib_log.hpp"

#include <glib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace zelvo::shell {
namespace {

// The process's G_MESSAGES_DEBUG and GLib's fatal levels, put back when the test ends (other
// suites of this process make warnings fatal).
class GlibLogSettings {
 public:
  // g_log_set_always_fatal returns the previous mask, so setting it to none both saves it and
  // keeps the criticals and warnings below from aborting.
  GlibLogSettings() : fatal_(g_log_set_always_fatal(static_cast<GLogLevelFlags>(0))) {
    // An optional rather than a string, so that an unset variable is unset again at the end
    // instead of being set empty.
    if (const char* value = std::getenv("G_MESSAGES_DEBUG")) {
      debug_ = value;
    }
  }
  ~GlibLogSettings() {
    if (debug_) {
      g_setenv("G_MESSAGES_DEBUG", debug_->c_str(), TRUE);
    } else {
      g_unsetenv("G_MESSAGES_DEBUG");
    }
    g_log_set_always_fatal(fatal_);
  }
  GlibLogSettings(const GlibLogSettings&) = delete;
  GlibLogSettings& operator=(const GlibLogSettings&) = delete;

 private:
  GLogLevelFlags fatal_;
  std::optional<std::string> debug_;
};

TEST(GlibLog, MessagesReachTheLauncherLogAtTheirLevelsWhereGlibWouldShowThem) {
  GlibLogSettings settings;
  route_glib_log();
  // The expected lines hold each record once, so a second call must not add a second writer.
  route_glib_log();  // a second start of the shell keeps the one writer
  test::LogCapture log;

  // With nothing asked for, info and debug records must be dropped everywhere, including GLib's
  // own output.
  g_unsetenv("G_MESSAGES_DEBUG");
  g_log("Zelvo-Test", G_LOG_LEVEL_CRITICAL, "assertion '%s' failed", "view != NULL");
  g_log("Zelvo-Test", G_LOG_LEVEL_WARNING, "a warning");
  g_log("Zelvo-Test", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("Zelvo-Test", G_LOG_LEVEL_INFO, "info nobody asked for");
  g_log("Zelvo-Test", G_LOG_LEVEL_DEBUG, "debug nobody asked for");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "without a domain");
  g_log_structured("Zelvo-Structured", G_LOG_LEVEL_WARNING, "MESSAGE", "structured %d", 2);

  g_setenv("G_MESSAGES_DEBUG", "Zelvo-Test", TRUE);
  // GLib's own writer prints info and debug records to stdout, so stdout is captured to see what
  // it shows.
  testing::internal::CaptureStdout();
  g_log("Zelvo-Test", G_LOG_LEVEL_INFO, "info asked for");
  // A domain that G_MESSAGES_DEBUG does not name stays hidden even after the variable is set.
  g_log("Zelvo-Other", G_LOG_LEVEL_INFO, "info of a domain nobody asked for");
  g_log("Zelvo-Test", G_LOG_LEVEL_DEBUG, "debug asked for");
  const auto written = testing::internal::GetCapturedStdout();

  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR glib::Zelvo-Test: assertion 'view != NULL' failed",
                             "WARN glib::Zelvo-Test: a warning",
                             "INFO glib::Zelvo-Test: a message",
                             "WARN glib: without a domain",
                             "WARN glib::Zelvo-Structured: structured 2",
                             "INFO glib::Zelvo-Test: info asked for",
                         }));
  // The launcher's log drops debug records: GLib's own writer shows what G_MESSAGES_DEBUG asks for.
  EXPECT_NE(written.find("debug asked for"), std::string::npos) << written;
  // No line whose text contains "nobody asked for" may appear, whether from the other domain or
  // from the debug record.
  EXPECT_EQ(written.find("nobody asked for"), std::string::npos) << written;
}

TEST(GlibLogDeathTest, AnErrorIsLoggedBeforeTheProcessEnds) {
  // The threadsafe style starts the test program again for the death test, so the child does not
  // inherit this process's GLib state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the dying child's stderr, where the record must appear before
  // the process ends.
  EXPECT_DEATH(
      {
        route_glib_log();
        g_log("Zelvo-Test", G_LOG_LEVEL_ERROR, "the end of %s", "everything");
      },
      R"(ERROR glib::Zelvo-Test\] the end of everything)");
}

}  // namespace
}  // namespace zelvo::shell
