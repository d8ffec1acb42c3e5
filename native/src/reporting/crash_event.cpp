/*
 * Builds error-report events as Sentry-format JSON text. Every event starts from base_event, and
 * texts taken from the program pass through scrub, which removes home-directory forms. Live events
 * come from message_event or panic_event, get their breadcrumbs, and then go through finish.
 * finish splices in the contexts text dumped once at construction and the image list cached by
 * images_text. crash_file_event instead turns a crash file into a complete event carrying its own
 * contexts and images, and drops it if it exceeds max_event_bytes.
 */
#include "reporting/crash_event.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include "reporting/sentry_sdk.hpp"
#include "reporting/system_contexts.hpp"
#include "reporting/timestamp.hpp"
#include "telemetry/crash_signals.hpp"
#include "telemetry/privacy.hpp"

namespace zelvo::reporting {

using Json = EventBuilder::Json;

namespace {

// A value outside the five named levels falls back to "error".
std::string_view severity_name(Severity level) {
  switch (level) {
    case Severity::fatal: return "fatal";
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::info: return "info";
    case Severity::debug: return "debug";
  }
  return "error";
}

// Lower-case hex: 4096 becomes "0x1000".
std::string address_text(std::uintptr_t address) {
  return fmt::format("0x{:x}", address);
}

// Frames from the innermost out, as the service wants them: caller first.
Json stacktrace(const std::vector<std::uintptr_t>& addresses) {
  // Walks the vector back to front, so its last address becomes the first frame.
  Json frames = Json::array();
  for (auto address = addresses.rbegin(); address != addresses.rend(); ++address) {
    frames.push_back({{"instruction_addr", address_text(*address)}});
  }
  return {{"frames", std::move(frames)}};
}

std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// contexts_text_ is dumped from contexts_, so this relies on contexts_ being declared first,
// because members initialize in declaration order.
EventBuilder::EventBuilder(std::string release, std::string environment, std::string_view home)
    : release_(std::move(release)),
      environment_(std::move(environment)),
      homes_(telemetry::home_forms(home)),
      contexts_(system_contexts()),
      contexts_text_(contexts_.dump()) {}

// There is one generator per thread, seeded once; two 64-bit draws, each padded to 16 hex digits,
// give a 32-digit id.
std::string EventBuilder::new_event_id() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

std::string EventBuilder::scrub(std::string_view text) const {
  return telemetry::without_home(text, homes_);
}

// The time is a parameter so a crash file can use its recorded time while live events pass now().
Json EventBuilder::base_event(const std::string& event_id, Severity level,
                              std::chrono::system_clock::time_point time) const {
  return Json{{"event_id", event_id},
              {"timestamp", rfc3339(time)},
              {"platform", "native"},
              {"level", severity_name(level)},
              {"release", release_},
              {"environment", environment_},
              {"sdk", {{"name", sentry_sdk::name}, {"version", sentry_sdk::version}}}};
}

Json EventBuilder::debug_meta(const std::vector<telemetry::Image>& images) const {
  Json list = Json::array();
  for (const auto& image : images) {
    Json entry = {{"type", "elf"},
                  {"code_file", scrub(image.code_file)},
                  {"image_addr", address_text(image.address)},
                  {"image_size", image.size}};
    // code_id and debug_id appear only for images with a known code id; debug_id is derived from
    // it.
    if (!image.code_id.empty()) {
      entry["code_id"] = image.code_id;
      entry["debug_id"] = telemetry::debug_id(image.code_id);
    }
    list.push_back(std::move(entry));
  }
  return {{"images", std::move(list)}};
}

std::string EventBuilder::images_text() {
  // The images are listed before locking. The text is rebuilt only when the list changed or
  // nothing is cached, and is returned as a copy made under the lock.
  auto images = telemetry::loaded_images();
  std::lock_guard lock(images_mutex_);
  if (images != cached_images_ || cached_images_text_.empty()) {
    cached_images_text_ = dump(debug_meta(images));
    cached_images_ = std::move(images);
  }
  return cached_images_text_;
}

Json EventBuilder::message_event(const std::string& event_id, Severity level, std::string_view logger,
                                 std::string_view message, const std::vector<std::uintptr_t>& stack) const {
  Json event = base_event(event_id, level, std::chrono::system_clock::now());
  event["logger"] = scrub(logger);
  event["message"] = {{"formatted", scrub(message)}};
  // Reports a single thread, the caller's, identified by gettid and carrying the given stack.
  event["threads"] = {{"values", Json::array({{{"id", static_cast<std::int64_t>(gettid())},
                                               {"current", true},
                                               {"crashed", false},
                                               {"stacktrace", stacktrace(stack)}}})}};
  return event;
}

Json EventBuilder::panic_event(const std::string& event_id, const telemetry::PanicInfo& info,
                               const std::vector<std::uintptr_t>& stack) const {
  Json event = base_event(event_id, Severity::fatal, std::chrono::system_clock::now());
  event["exception"] = {{"values", Json::array({{{"type", "panic"},
                                                 {"value", scrub(info.message)},
                                                 {"mechanism", {{"type", "panic"}, {"handled", false}}},
                                                 {"stacktrace", stacktrace(stack)}}})}};
  // Gives "file:line:column", e.g. "a.cpp:10:5", scrubbed like the message.
  event["extra"] = {{"location", scrub(fmt::format("{}:{}:{}", info.file, info.line, info.column))}};
  return event;
}

Json EventBuilder::breadcrumbs(const std::deque<Breadcrumb>& crumbs) {
  Json values = Json::array();
  for (const auto& crumb : crumbs) {
    values.push_back({{"timestamp", rfc3339(crumb.time)},
                      {"type", "log"},
                      {"level", severity_name(crumb.level)},
                      {"category", crumb.category},
                      {"message", crumb.message}});
  }
  return values;
}

std::string EventBuilder::finish(Json event, Json crumbs) {
  event["breadcrumbs"] = {{"values", std::move(crumbs)}};
  std::string text = dump(event);
  // Requires event to be an object without contexts or debug_meta keys: {"a":1} becomes
  // {"a":1,"contexts":...,"debug_meta":...}.
  text.pop_back();  // the closing brace: the cached parts follow
  text += R"(,"contexts":)";
  text += contexts_text_;
  text += R"(,"debug_meta":)";
  text += images_text();
  text += '}';
  return text;
}

std::optional<EventText> EventBuilder::crash_file_event(const std::filesystem::path& file) const {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is read into memory first; a crash that does not parse yields no event.
  auto crash = telemetry::parse_crash_file(text.str());
  if (!crash) {
    return std::nullopt;
  }
  std::string event_id = new_event_id();
  Json event = base_event(event_id, Severity::fatal,
                          std::chrono::system_clock::time_point(std::chrono::seconds(crash->time)));
  event["release"] = crash->release;
  const std::string name = telemetry::signal_name(crash->signal);
  event["exception"] = {
      {"values", Json::array({{{"type", name},
                               {"value", fmt::format("Fatal signal {} ({})", name, crash->signal)},
                               {"mechanism",
                                {{"type", "signalhandler"},
                                 {"handled", false},
                                 {"synthetic", true},
                                 {"meta", {{"signal", {{"number", crash->signal}, {"name", name}}}}}}},
                               {"stacktrace", stacktrace(crash->frames)}}})}};
  event["extra"] = {{"thread", scrub(crash->thread)}};
  // This event skips finish, so contexts and images are embedded directly, with the images taken
  // from the maps saved in the file.
  event["contexts"] = contexts_;
  event["debug_meta"] = debug_meta(telemetry::images_from_maps(crash->maps));
  std::string dumped = dump(event);
  // An oversized event is dropped entirely, not truncated.
  if (dumped.size() > max_event_bytes) {
    return std::nullopt;
  }
  return EventText{std::move(event_id), std::move(dumped)};
}

}  // namespace zelvo::reporting
