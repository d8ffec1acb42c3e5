#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "reporting/crash_event.hpp"
#include "telemetry/panic.hpp"

namespace spdlog::sinks {
class sink;
}

// A crash-reporting client for a Sentry service: events (log errors, reported failures, crashes
// left behind by a fatal signal; crash_event.hpp says what they carry) are queued and go out from a
// transport thread of the client's own (crash_transport.hpp says how). At most 100 events wait; a
// capture past that, or after close(), is dropped before any work is done for it. No personal
// data: no user, no host name, and the home folder is written "~" in every text and path, also where
// a path reaches it through a link (telemetry/privacy.hpp).
namespace zelvo::reporting {

struct CrashReporterOptions {
  std::string dsn{};      // empty turns the client off
  std::string release{};  // product::release
  std::string environment = "production";
  std::size_t max_breadcrumbs = 100;
  // How long close() waits for the events still queued; a request under way then gets no more
  // than what is left of it.
  std::chrono::milliseconds shutdown_timeout{2000};
  // Where fatal signals leave crash files (see telemetry/crash_signals.hpp); the client sends the
  // files it finds there when it starts, oldest first by time, and removes each once the service
  // has answered it. Past the newest telemetry::max_crash_files, the oldest are removed unsent.
  // Empty: none.
  std::filesystem::path crash_folder{};
  // Written "~" in every text, as given and resolved (telemetry/privacy.hpp); empty changes nothing.
  std::string home{};
};

class CrashReporter {
 public:
  // Starts the client and its transport thread ("zelvo-crash"), which first sends the crash files
  // that are waiting. An empty DSN gives no client (nullptr) and costs nothing; an unreadable one
  // is an error.
  static std::expected<std::unique_ptr<CrashReporter>, std::string> start(CrashReporterOptions options);

  ~CrashReporter();  // close()
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  // Keeps a breadcrumb of type "log" for the events to come; the oldest go past the maximum.
  void add_breadcrumb(Severity level, std::string_view category, std::string_view message,
                      std::chrono::system_clock::time_point time);

  // Queues an event with `message`, its logger and the calling thread's stack. The event id.
  std::string capture_message(Severity level, std::string_view logger, std::string_view message);

  // Queues a fatal event for a reported failure, with the stack where it was raised (else the
  // calling thread's). The event id.
  std::string capture_panic(const telemetry::PanicInfo& info);

  // Waits until every event queued so far has been sent or dropped, at most `timeout`; true when
  // none is left.
  bool flush(std::chrono::milliseconds timeout);

  // Waits up to the shutdown timeout for the queued events, then stops the transport thread (a
  // request still under way is left to end with the process). Events captured later are dropped.
  void close();

  // The log's adapter: error records become events (message, logger = target), warning and info
  // records breadcrumbs (category = target), the rest nothing. Hand it to log::install().
  std::shared_ptr<spdlog::sinks::sink> log_sink();

  // The events that the service has accepted so far (for tests and diagnostics).
  std::size_t sent_events() const;

  struct Shared;

 private:
  explicit CrashReporter(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace zelvo::reporting
