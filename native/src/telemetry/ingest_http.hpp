#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the telemetry clients share to reach their services: a blocking POST of a body to an ingest
// endpoint, and the time format the services read. Internal to the telemetry library.
namespace zelvo::telemetry::ingest {

struct Answer {
  long status = 0;
  std::optional<std::string> retry_after;         // the Retry-After header's value, when sent
  std::optional<std::string> sentry_rate_limits;  // the X-Sentry-Rate-Limits header's value, when sent
};

// POSTs `body` to `url` with `headers` ("Name: value" each), TLS verified, no redirects, giving up
// after `timeout` in all. The answer's body is read and dropped. The error is libcurl's message
// for a request that got no answer. Any thread may call it; nothing is shared between calls.
std::expected<Answer, std::string> post(const std::string& url, const std::vector<std::string>& headers,
                                        const std::string& body, std::chrono::milliseconds timeout);

// `time` in UTC as RFC 3339 with milliseconds: "2026-05-01T09:30:00.123Z".
std::string rfc3339(std::chrono::system_clock::time_point time);

}  // namespace zelvo::telemetry::ingest
