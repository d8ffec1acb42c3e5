/*
 * Checks the log's line format, its level filter and its cutting of long messages. format_line
 * renders a Record with a UTC time in whole seconds, a level padded to five characters, the target
 * and continuation lines indented four spaces. LogCapture sees only what passes the filter.
 */
#include "telemetry/log.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace zelvo::log {
namespace {

using namespace std::chrono;

TEST(LogLine, HasTheUtcTimePaddedLevelTargetAndIndentedContinuations) {
  // The 999 ms do not appear in the lines, which show 09:30:00.
  const auto time = sys_days{2026y / May / 1} + 9h + 30min + 0s + 999ms;
  struct Case {
    Record record;
    std::string_view line;
  };
  const Case cases[] = {
      {{Level::info, target::launcher, "message", time},
       "[2026-05-01T09:30:00Z INFO  zelvo_launcher] message\n"},
      {{Level::warn, target::utils, "w", time}, "[2026-05-01T09:30:00Z WARN  zelvo_launcher::utils] w\n"},
      {{Level::error, target::install, "first\nsecond\nthird", time},
       "[2026-05-01T09:30:00Z ERROR zelvo_launcher::zelvo::install] first\n    second\n    third\n"},
      {{Level::debug, "curl", "", time}, "[2026-05-01T09:30:00Z DEBUG curl] \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_line(c.record, false), c.line);
  }
}

TEST(LogLine, ColoursTheLevelOnlyWhenAskedTo) {
  const Record record{Level::error, target::zelvo, "boom", sys_days{2026y / January / 2}};
  const auto coloured = format_line(record, true);
  EXPECT_NE(coloured.find("\x1b[31mERROR"), std::string::npos);
  EXPECT_NE(coloured.find("zelvo_launcher::zelvo"), std::string::npos);
  EXPECT_EQ(format_line(record, false).find('\x1b'), std::string::npos);
}

TEST(LogFilter, PassesErrorWarningAndInfoOfEveryTargetAndDropsDebug) {
  test::LogCapture capture;
  error(target::launcher, "e {}", 1);
  warn(target::install, "w");
  info("some_library", "i");
  debug(target::launcher, "d");
  // trace, like debug, is dropped and leaves no line.
  write(Level::trace, target::launcher, "t");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"ERROR zelvo_launcher: e 1", "WARN zelvo_launcher::zelvo::install: w",
                                      "INFO some_library: i"}));
}

// A document handed to the log keeps its first kilobyte and says how long the whole message was,
// whether the log formats it or is given it whole; the cut never splits a character.
TEST(LogMessage, KeepsTheStartOfALongMessageAndItsSize) {
  const std::string document(3 * max_message_bytes, 'x');
  // "Downloaded " and 'x's up to one byte short of the limit, then a two-byte character.
  const std::string across = std::string(max_message_bytes - 12, 'x') + "\xC3\xA9" + "tail";
  // 11 is the length of "Downloaded ", so the size the note reports is that of the whole formatted
  // message, not only of the argument.
  const std::size_t across_size = 11 + across.size();
  test::LogCapture capture;
  info(target::utils, "Downloaded {}", document);
  write(Level::warn, target::utils, document);
  info(target::utils, "Downloaded {}", across);
  info(target::utils, "Downloaded {}", std::string(max_message_bytes - 11, 'x'));

  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  // The message is the 11-byte prefix plus the document, so its first max_message_bytes bytes hold
  // max_message_bytes - 11 x's.
  EXPECT_EQ(lines[0], "INFO zelvo_launcher::utils: Downloaded " + std::string(max_message_bytes - 11, 'x') +
                          "... (" + std::to_string(11 + document.size()) + " bytes)");
  EXPECT_EQ(lines[1], "WARN zelvo_launcher::utils: " + std::string(max_message_bytes, 'x') + "... (" +
                          std::to_string(document.size()) + " bytes)");
  // The prefix and x's fill max_message_bytes - 1 bytes, so the two-byte character would end one
  // byte past the limit, and the cut falls before it.
  EXPECT_EQ(lines[2], "INFO zelvo_launcher::utils: Downloaded " + std::string(max_message_bytes - 12, 'x') +
                          "... (" + std::to_string(across_size) + " bytes)");
  // A message of exactly max_message_bytes bytes is kept whole, with no size note.
  EXPECT_EQ(lines[3], "INFO zelvo_launcher::utils: Downloaded " + std::string(max_message_bytes - 11, 'x'));
}

}  // namespace
}  // namespace zelvo::log
