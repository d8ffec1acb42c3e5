#pragma once

#include <chrono>
#include <string>

#include "reporting/dsn.hpp"
#include "reporting/rate_limits.hpp"

// Sends crash-report events to the Sentry service: each as an envelope POSTed to the project's
// envelope endpoint, and no request while the service's rate limit for errors holds. Not
// thread-safe: a transport belongs to the one thread that sends.
namespace zelvo::reporting {

class CrashTransport {
 public:
  // What became of an event: taken by the service (a 2xx), refused for good (any other answer but
  // 429), or kept for a later try (no answer, a 429, or held back by a rate limit).
  enum class Outcome { accepted, dropped, kept };

  explicit CrashTransport(Dsn dsn);

  // Sends the event `event` (its JSON text) with the id `event_id`, waiting at most `timeout` for
  // the answer, and follows the rate limits that the answer sets.
  Outcome send(const std::string& event_id, const std::string& event, std::chrono::milliseconds timeout);

 private:
  Dsn dsn_;
  std::string url_;
  std::string auth_header_;
  RateLimits limits_;
};

}  // namespace zelvo::reporting
