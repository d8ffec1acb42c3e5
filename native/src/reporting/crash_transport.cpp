/*
 * Turns one event into one envelope POST. It consults the rate limits before any request and feeds
 * the answer's status and headers back into them. The outcome tells the caller whether to keep the
 * event.
 */
#include "reporting/crash_transport.hpp"

#include <utility>
#include <vector>

#include "net/http.hpp"
#include "reporting/envelope.hpp"

namespace zelvo::reporting {

CrashTransport::CrashTransport(Dsn dsn)
    : dsn_(std::move(dsn)), url_(dsn_.envelope_url()), auth_header_(auth_header(dsn_)) {}

CrashTransport::Outcome CrashTransport::send(const std::string& event_id, const std::string& event,
                                             std::chrono::milliseconds timeout) {
  // Checked before the body is built, so a limited event costs neither work nor a request.
  if (limits_.is_limited("error", RateLimits::Clock::now())) {
    return Outcome::kept;
  }
  const std::string body = envelope(event_id, event, dsn_, std::chrono::system_clock::now());
  const std::vector<std::string> headers{auth_header_, std::string(content_type_header)};
  const auto answer = net::http::post(url_, headers, body, timeout);
  // No answer at all, for example a timeout, counts as kept.
  if (!answer) {
    return Outcome::kept;
  }
  // Updated before the status is judged, so a 429 also sets the limits for later sends.
  limits_.update(answer->status, answer->field("Retry-After"), answer->field("X-Sentry-Rate-Limits"),
                 RateLimits::Clock::now());
  if (answer->status >= 200 && answer->status < 300) {
    return Outcome::accepted;
  }
  return answer->status == 429 ? Outcome::kept : Outcome::dropped;
}

}  // namespace zelvo::reporting
