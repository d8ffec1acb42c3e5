#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The Sentry service's rate limits as its answers set them. Categories are the service's ("error"
// for events); a limit without categories holds for all of them. A limit lasts at most 30 days,
// whatever the answer says.
namespace zelvo::reporting {

// Not thread-safe: it belongs to the one thread that sends.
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

}  // namespace zelvo::reporting
