#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "reporting/usage_body.hpp"
#include "telemetry/panic.hpp"
#include "telemetry/usage_queue.hpp"

// A usage-analytics client for an Aptabase service: the events of a UsageQueue go out as
// POST {host}/api/v0/events (usage_host.hpp), a JSON array of at most 25 events (usage_body.hpp),
// with the header App-Key. Sending is the caller's to schedule (send_queued); the client has no
// thread of its own.
namespace zelvo::reporting {

struct UsageClientOptions {
  std::string app_key{};  // "A-{region}-{10 digits}"; empty turns the client off
  std::string host{};     // the base address of a self-hosted service (region SH)
  std::string app_version{};
  std::string home{};  // written "~" in every property; empty changes nothing
};

class UsageClient {
 public:
  // An empty key gives no client (nullptr), costing nothing; an unusable key or host is an error.
  static std::expected<std::unique_ptr<UsageClient>, std::string> make(UsageClientOptions options,
                                                                       telemetry::UsageQueue& queue);

  // Queues an event; `props` is a JSON object as text.
  void track(std::string name, std::string props);

  // Sends every event queued so far, oldest first, in batches of 25, and returns once that is done
  // or `timeout` has passed (then what is left stays queued). An answer 5xx or no answer puts the
  // batch back in the queue; any other answer (the service answers 200 also when it drops bad
  // events) consumes it. One send at a time: a second caller waits its turn within its timeout.
  // Any thread may call it.
  void send_queued(std::chrono::milliseconds timeout);

 private:
  UsageClient(UsageClientOptions options, std::string endpoint, telemetry::UsageQueue& queue);

  UsageClientOptions options_;
  std::string endpoint_;
  telemetry::UsageQueue& queue_;
  std::timed_mutex sending_;
  UsageBody body_;
};

// The usage event of a reported failure: "panic" with {"info": "<message> (<file>:<line>:<column>)"};
// the message is the failure's own text ("Any { .. }" for one without text).
void track_panic_event(UsageClient& client, const telemetry::PanicInfo& info, std::string_view message);

}  // namespace zelvo::reporting
