#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/panic.hpp"
#include "telemetry/stack_trace.hpp"

// The events of the crash-reporting client in the Sentry service's event format. Every event
// carries its id, time, level, the release, the environment, the platform "native" and the SDK;
// a live event (a log error or a reported failure) also the breadcrumbs gathered so far, the
// operating system and device contexts, and the loaded images, so that the service can symbolicate
// its instruction addresses. Stacks are listed caller first, as the service wants them. The home
// folder is written "~" in every text and path, as given and resolved (telemetry/privacy.hpp).
namespace zelvo::reporting {

enum class Severity { fatal, error, warning, info, debug };

// An event whose JSON text is larger than this is dropped.
inline constexpr std::size_t max_event_bytes = 1000 * 1000;

// A log record kept for the events to come.
struct Breadcrumb {
  std::chrono::system_clock::time_point time;
  Severity level;
  std::string category;
  std::string message;
};

// An event as it is sent: its id and its JSON text.
struct EventText {
  std::string id;
  std::string text;
};

class EventBuilder {
 public:
  using Json = nlohmann::ordered_json;

  // Reads the system contexts and the forms of `home` once.
  EventBuilder(std::string release, std::string environment, std::string_view home);

  // 32 random lower-case hex digits.
  static std::string new_event_id();

  // `text` with the home folder, in each of its forms, written "~".
  std::string scrub(std::string_view text) const;

  // A message: its logger, its text, and the stack of the thread that raised it.
  Json message_event(const std::string& event_id, Severity level, std::string_view logger,
                     std::string_view message, const std::vector<std::uintptr_t>& stack) const;

  // A reported failure: a fatal exception of type "panic" with the failure's text and `stack`;
  // the location goes in the event's extra data.
  Json panic_event(const std::string& event_id, const telemetry::PanicInfo& info,
                   const std::vector<std::uintptr_t>& stack) const;

  // The breadcrumbs' values, oldest first.
  static Json breadcrumbs(const std::deque<Breadcrumb>& crumbs);

  // The text of a live event with `crumbs`, the contexts and the loaded images put in. The parts
  // that rarely change are written once: the images again only when the process has loaded or
  // unloaded one since the last event. Any thread.
  std::string finish(Json event, Json crumbs);

  // The fatal event of a crash file that a fatal signal left behind, with the release, stack and
  // images that the file records; none when the file is not one or the event is too large.
  std::optional<EventText> crash_file_event(const std::filesystem::path& file) const;

 private:
  Json base_event(const std::string& event_id, Severity level,
                  std::chrono::system_clock::time_point time) const;
  Json debug_meta(const std::vector<telemetry::Image>& images) const;
  std::string images_text();

  std::string release_;
  std::string environment_;
  std::vector<std::string> homes_;  // telemetry::home_forms()
  Json contexts_;
  std::string contexts_text_;
  std::mutex images_mutex_;
  std::vector<telemetry::Image> cached_images_;
  std::string cached_images_text_;
};

}  // namespace zelvo::reporting
