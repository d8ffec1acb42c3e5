#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "reporting/usage_body.hpp"
#include "telemetry/panic.hpp"
#include "telemetry/usage_queue.hpp"

// A usage-analytics client for an Aptabase service: the events of a UsageQueue go out as
// POST {host}/api/v0/events (usage_host.hpp), a JSON array of at most 25 events (usage_body.hpp),
// with the header App-Key. Sending is the caller's to schedule (send_queued); the requests of a send
// run on a thread that lives as long as they do, so that the caller's wait can end before them.
namespace zelvo::reporting {

struct UsageClientOptions {
  std::string app_key{};  // "A-{region}-{10 digits}"; empty turns the client off
  std::string host{};     // the base address of a self-hosted service (region SH)
  std::string app_version{};
  // Written "~" in every property, as given and resolved (telemetry/privacy.hpp); empty changes
  // nothing.
  std::string home{};
  // How long one request may take, however long its caller waits.
  std::chrono::milliseconds request_timeout{30000};
};

class UsageClient {
 public:
  // An empty key gives no client (nullptr), costing nothing; an unusable key or host is an error.
  static std::expected<std::unique_ptr<UsageClient>, std::string> make(UsageClientOptions options,
                                                                       telemetry::UsageQueue& queue);

  // Answers that come later no longer reach the queue.
  ~UsageClient();
  UsageClient(const UsageClient&) = delete;
  UsageClient& operator=(const UsageClient&) = delete;

  // Queues an event; `props` is a JSON object as text.
  void track(std::string name, std::string props);

  // Sends every event queued so far, oldest first, in batches of 25, and returns once that is done
  // or `timeout` has passed. The end of that wait never puts a batch back, so that a slow service
  // does not get it twice: a batch handed to a request stays with it, and when the wait ends first
  // the request goes on (up to the request timeout) and its answer alone decides. An answer 5xx,
  // or no answer (the connection refused, the request's own timeout), puts that batch and those
  // after it back in the queue; any other answer consumes it (the service answers 200 also when
  // it drops bad events). Batches not yet handed to a request when the wait has ended stay queued.
  // One send at a time: a second caller waits, within its timeout, for the one under way to end.
  // Any thread may call it.
  void send_queued(std::chrono::milliseconds timeout);

  struct Shared;

 private:
  UsageClient(UsageClientOptions options, std::string endpoint, telemetry::UsageQueue& queue);

  telemetry::UsageQueue& queue_;
  std::shared_ptr<Shared> shared_;
};

// The usage event of a reported failure: "panic" with {"info": "<message> (<file>:<line>:<column>)"};
// the message is the failure's own text ("Any { .. }" for one without text).
void track_panic_event(UsageClient& client, const telemetry::PanicInfo& info, std::string_view message);

}  // namespace zelvo::reporting
