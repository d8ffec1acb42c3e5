/*
 * Routes every log record through a list of spdlog sinks held behind an atomic shared pointer. The
 * list is an optional extra sink followed by standard error, whose LineFormatter renders each
 * record with format_line(). write() and vwrite() apply the level filter, cut long messages to
 * max_message_bytes, and hand the record to each sink of the current list. install() swaps in a
 * whole new list, and writers keep using the snapshot they loaded.
 */
#include "telemetry/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <vector>

#include "text/excerpt.hpp"

namespace zelvo::log {

namespace {

constexpr std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  // Reached only for a value outside the enum's five names.
  return "INFO";
}

constexpr std::string_view level_colour(Level level) {
  switch (level) {
    case Level::error: return "\x1b[31m";
    case Level::warn: return "\x1b[33m";
    case Level::info: return "\x1b[32m";
    case Level::debug: return "\x1b[34m";
    case Level::trace: return "\x1b[36m";
  }
  return "";
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::error: return spdlog::level::err;
    case Level::warn: return spdlog::level::warn;
    case Level::info: return spdlog::level::info;
    case Level::debug: return spdlog::level::debug;
    case Level::trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// Both critical and err become error. Every other level, trace included, becomes trace.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::error;
    case spdlog::level::warn: return Level::warn;
    case spdlog::level::info: return Level::info;
    case spdlog::level::debug: return Level::debug;
    default: return Level::trace;
  }
}

// Formats spdlog messages as format_line() does; the record's target travels as the logger name.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}

  // Each record is rebuilt from the spdlog message so that this output matches format_line(). The
  // logger name is the record's target.
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    Record record{from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                  std::string_view(msg.payload.data(), msg.payload.size()),
                  std::chrono::time_point_cast<std::chrono::system_clock::duration>(msg.time)};
    auto line = format_line(record, colour_);
    dest.append(line.data(), line.data() + line.size());
  }

  // spdlog asks for copies of formatters, so the colour choice is carried into each one.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(colour_);
  }

 private:
  bool colour_;
};

using Sinks = std::vector<std::shared_ptr<spdlog::sinks::sink>>;

std::shared_ptr<const Sinks> make_sinks(std::shared_ptr<spdlog::sinks::sink> extra) {
  auto sinks = std::make_shared<Sinks>();
  if (extra) {
    sinks->push_back(std::move(extra));
  }
  auto stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  // The colour choice is made once, when the sinks are built, not for each record.
  stderr_sink->set_formatter(std::make_unique<LineFormatter>(isatty(STDERR_FILENO) == 1));
  sinks->push_back(std::move(stderr_sink));
  return sinks;
}

// Built on first use, so records written before install() still reach standard error. Writers load
// a snapshot, and a list replaced by install() lives until its last writer lets go.
std::atomic<std::shared_ptr<const Sinks>>& current_sinks() {
  static std::atomic<std::shared_ptr<const Sinks>> sinks{make_sinks(nullptr)};
  return sinks;
}

}  // namespace

std::string format_line(const Record& record, bool colour) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(record.time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char time_text[32];
  std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string line;
  // 48 covers the time, the level, the brackets and the escapes, apart from indentation.
  line.reserve(record.message.size() + record.target.size() + 48);
  if (colour) {
    line += fmt::format("\x1b[2m[\x1b[0m{} {}{:<5}\x1b[0m {}\x1b[2m]\x1b[0m ", time_text,
                        level_colour(record.level), level_name(record.level), record.target);
  } else {
    line += fmt::format("[{} {:<5} {}] ", time_text, level_name(record.level), record.target);
  }
  // A message "a\nb" becomes "a\n    b". A trailing newline also leaves a line of four blanks
  // before the final line end.
  for (char c : record.message) {
    line += c;
    if (c == '\n') {
      line += "    ";
    }
  }
  line += '\n';
  return line;
}

void install(std::shared_ptr<spdlog::sinks::sink> extra) {
  // The whole list is replaced, and standard error is always kept last.
  current_sinks().store(make_sinks(std::move(extra)));
}

namespace {

void write_whole(Level level, std::string_view target, std::string_view message) {
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  auto sinks = current_sinks().load();
  for (const auto& sink : *sinks) {
    sink->log(msg);
  }
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) {
    return;
  }
  if (message.size() > max_message_bytes) {
    write_whole(level, target, text::excerpt(message, max_message_bytes));
    return;
  }
  write_whole(level, target, message);
}

void vwrite(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  if (!enabled(level)) {
    return;
  }
  // One byte past the limit tells whether the cut falls inside a character.
  std::array<char, max_message_bytes + 1> buffer;
  const auto formatted = fmt::vformat_to_n(buffer.data(), buffer.size(), format, args);
  const std::string_view kept(buffer.data(), std::min(formatted.size, buffer.size()));
  // For example, a message formatted to 5000 bytes keeps at most 1000 bytes up to a character
  // boundary, then the note for 5000. A message of exactly 1000 bytes goes out whole.
  if (formatted.size <= max_message_bytes) {
    write_whole(level, target, kept);
    return;
  }
  std::string message(text::utf8_prefix(kept, max_message_bytes));
  message += text::cut_note(formatted.size);
  write_whole(level, target, message);
}

}  // namespace zelvo::log
