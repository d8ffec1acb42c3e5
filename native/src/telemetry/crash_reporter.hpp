#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/panic.hpp"

namespace spdlog::sinks {
class sink;
}

// A crash-reporting client for a Sentry service: events (log errors, reported failures, crashes
// left behind by a fatal signal) go out as envelopes over HTTP from a transport thread of the
// client's own. Every event carries the release, the environment "production", the operating
// system and device contexts, the breadcrumbs gathered so far (at most 100, oldest first), the
// stack of the thread that raised it as instruction addresses, and the loaded images, so that the
// service can symbolicate. No personal data: no user, no host name, and the home folder is
// written "~" in every text and path.
namespace zelvo::telemetry {

// {scheme}://{public_key}[:{secret}]@{host}{path}/{project_id}
struct Dsn {
  std::string text;  // as given
  std::string scheme;
  std::string public_key;
  std::string host;  // with its port, if any
  std::string path;  // "" or "/..." without a trailing "/"
  std::string project_id;

  // {scheme}://{host}{path}/api/{project_id}/envelope/
  std::string envelope_url() const;
};

std::expected<Dsn, std::string> parse_dsn(std::string_view text);

// The service's rate limits as its answers set them. Categories are the service's ("error" for
// events); a limit without categories holds for all of them. Not thread-safe.
class RateLimits {
 public:
  using Clock = std::chrono::steady_clock;

  // Reads one answer received at `now`: X-Sentry-Rate-Limits ("<seconds>:<categories>:<scope>..."
  // separated by commas, categories separated by ";") on any status; a 429 without it follows
  // Retry-After (seconds), and without either holds everything back for 60 seconds.
  void update(long status, const std::optional<std::string>& retry_after,
              const std::optional<std::string>& rate_limits, Clock::time_point now);

  bool is_limited(std::string_view category, Clock::time_point now) const;

 private:
  void limit(std::string category, Clock::time_point until);
  std::map<std::string, Clock::time_point, std::less<>> until_;  // "" holds for every category
};

enum class Severity { fatal, error, warning, info, debug };

struct CrashReporterOptions {
  std::string dsn{};      // empty turns the client off
  std::string release{};  // product::release
  std::string environment = "production";
  std::size_t max_breadcrumbs = 100;
  // How long close() waits for the events still queued.
  std::chrono::milliseconds shutdown_timeout{2000};
  // Where fatal signals leave crash files (see crash_signals.hpp); the client sends the files it
  // finds there when it starts and removes each once the service has answered it. Empty: none.
  std::filesystem::path crash_folder{};
  std::string home{};  // written "~" in every text; empty changes nothing
};

class CrashReporter {
 public:
  // Starts the client and its transport thread ("zelvo-crash"), which first sends the crash files that are
  // waiting. An empty DSN gives no client (nullptr) and costs nothing; an unreadable one is an
  // error.
  static std::expected<std::unique_ptr<CrashReporter>, std::string> start(CrashReporterOptions options);

  ~CrashReporter();  // close()
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  // Keeps a breadcrumb of type "log" for the events to come; the oldest go past the maximum.
  void add_breadcrumb(Severity level, std::string_view category, std::string_view message,
                      std::chrono::system_clock::time_point time);

  // Queues an event with `message`, its logger and the calling thread's stack. The event id.
  std::string capture_message(Severity level, std::string_view logger, std::string_view message);

  // Queues a fatal event for a reported failure: an exception of type "panic" with the failure's
  // text and the stack where it was raised (else the calling thread's); the location goes in the
  // event's extra data.
  std::string capture_panic(const PanicInfo& info);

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

}  // namespace zelvo::telemetry
