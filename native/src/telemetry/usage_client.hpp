#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/panic.hpp"
#include "telemetry/usage_queue.hpp"

// A usage-analytics client for an Aptabase service: the events of a UsageQueue go out as
// POST {host}/api/v0/events, a JSON array of at most 25 events, with the header App-Key. Sending
// is the caller's to schedule (send_queued); the client has no thread of its own.
namespace zelvo::telemetry {

struct UsageClientOptions {
  std::string app_key{};  // "A-{region}-{10 digits}"; empty turns the client off
  std::string host{};     // the base address of a self-hosted service (region SH)
  std::string app_version{};
  std::string home{};  // written "~" in every property; empty changes nothing
};

// The base address the events of `app_key` go to: the host setting for a self-hosted key
// ("A-SH-..."), the service's own for "A-EU-" and "A-US-". An error for a key of another shape,
// or a self-hosted key without a host.
std::expected<std::string, std::string> usage_host(std::string_view app_key, std::string_view host);

class UsageClient {
 public:
  // An empty key gives no client (nullptr), costing nothing; an unusable key or host is an error.
  static std::expected<std::unique_ptr<UsageClient>, std::string> make(UsageClientOptions options,
                                                                       UsageQueue& queue);

  // Queues an event; `props` is a JSON object as text.
  void track(std::string name, std::string props);

  // Sends every event queued so far, oldest first, in batches of 25, and returns once that is done
  // or `timeout` has passed (then what is left stays queued). An answer 5xx or no answer puts the
  // batch back in the queue; any other answer (the service answers 200 also when it drops bad
  // events) consumes it. One send at a time: a second caller waits its turn within its timeout.
  // Any thread may call it.
  void send_queued(std::chrono::milliseconds timeout);

  // The request body of `events`: a JSON array in the service's event format.
  std::string body(const std::vector<UsageEvent>& events);

  // The session id the next event gets: epoch seconds followed by 8 random digits, renewed after an
  // hour without events.
  std::string session_id(std::chrono::system_clock::time_point time);

 private:
  UsageClient(UsageClientOptions options, std::string endpoint, UsageQueue& queue);

  UsageClientOptions options_;
  std::string endpoint_;
  UsageQueue& queue_;
  std::timed_mutex sending_;
  std::mutex session_mutex_;
  std::string session_;
  std::chrono::system_clock::time_point last_event_;
  std::string system_props_;  // the JSON object, computed once
};

// The usage event of a reported failure: "panic" with {"info": "<message> (<file>:<line>:<column>)"};
// the message is the failure's own text ("Any { .. }" for one without text).
void track_panic_event(UsageClient& client, const PanicInfo& info, std::string_view message);

}  // namespace zelvo::telemetry
