#pragma once

#include <fmt/format.h>

#include <chrono>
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

// Writes a record when the filter lets its level through.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if constexpr (enabled(Level::debug)) {
    write(Level::debug, target, fmt::format(format, std::forward<Args>(args)...));
  }
}

}  // namespace zelvo::log
