#pragma once

#include <memory>
#include <string>

#include "app/endpoints.hpp"

namespace zelvo::net {
class Runtime;
}
namespace zelvo::telemetry {
class UsageQueue;
}

// Crash reporting and usage analytics as the programs start them.
namespace zelvo::app {

// The crash-report release name, product::release: built at the first call, the same text
// for the life of the process. Thread-safe.
const std::string& init_release_name();

// Both telemetry clients of one process. Construct it once, right after log::install(), on the
// main thread, and keep it until the process ends. With a DSN, crash reporting starts: the log's
// adapter (installed as the log's extra sink), the failure hook that captures a crash report, the
// fatal-signal handlers writing crash files under <local application data>/<product identifier>/
// crash-reports, and a std::terminate handler that reports the failure, gives crash reporting up
// to the close wait (2 seconds) and then aborts. With an application key, usage analytics starts: the events
// of `usage` are sent by start_sending(), and a failure hook, run before crash reporting's, tracks the event
// "panic" and sends the queue at once, waiting at most the panic wait. A setting that is empty costs nothing:
// no thread, no request, no file; one that is unusable is logged as a warning and turns its client off.
class Telemetry {
 public:
  Telemetry(const TelemetrySettings& settings, telemetry::UsageQueue& usage);
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Sends the queued usage events on `runtime` once every send period (nothing without a key).
  // `runtime` must outlive the process's use of it.
  void start_sending(net::Runtime& runtime);

  // Before the process ends: sends the queued usage events and closes crash reporting, each
  // waiting at most the close wait (2 seconds).
  void finish();

  bool crash_reporting() const;
  bool usage_analytics() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::app
