#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog::sinks {
class sink;
}

// The process-wide log. Records carry a level and a target (the module that wrote them); the
// filter lets error, warning and info through for every target and drops debug and trace.
// Each record that passes goes to the extra sinks (the crash-reporting adapter) first, then to
// standard error as one line:
//   [2026-05-01T09:30:00Z INFO  zelvo_launcher] message
// All functions may be called from any thread.
namespace zelvo::log {

enum class Level { error, warn, info, debug, trace };

// The launcher's own targets.
namespace target {
inline constexpr std::string_view launcher = "zelvo_launcher";
inline constexpr std::string_view utils = "zelvo_launcher::utils";
inline constexpr std::string_view zelvo = "zelvo_launcher::zelvo";
inline constexpr std::string_view install = "zelvo_launcher::zelvo::install";
}  // namespace target

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::chrono::system_clock::time_point time;
};

// The filter: true for error, warn and info.
constexpr bool enabled(Level level) {
  return level <= Level::info;
}

// The standard-error line of a record, line end included: "[", the UTC time to the second,
// the level name left-aligned in five characters, the target, "] ", the message with every
// further line indented by four blanks. With `colour`, the level is coloured and the brackets
// dimmed by ANSI escapes.
std::string format_line(const Record& record, bool colour);

// Installs the process's sinks: `extra` (may be null) before standard error. Colour is used on
// standard error only when it is a terminal. Until this is called, records go to standard error.
void install(std::shared_ptr<spdlog::sinks::sink> extra = nullptr);

// The longest message a record carries. A longer one keeps its first max_message_bytes bytes (up to
// a character boundary) followed by "... (<size of the whole message> bytes)", so that a document
// handed to the log makes a line of a kilobyte, not one of its own size.
inline constexpr std::size_t max_message_bytes = 1000;

// Writes a record when the filter lets its level through, its message cut as max_message_bytes
// says.
void write(Level level, std::string_view target, std::string_view message);

// write() with the message formatted from `format` and `args`; a long message is never held
// whole, only counted.
void vwrite(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  vwrite(Level::error, target, format, fmt::make_format_args(args...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  vwrite(Level::warn, target, format, fmt::make_format_args(args...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  vwrite(Level::info, target, format, fmt::make_format_args(args...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if constexpr (enabled(Level::debug)) {
    vwrite(Level::debug, target, format, fmt::make_format_args(args...));
  }
}

}  // namespace zelvo::log
