#include "reporting/rate_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::reporting {
namespace {

using namespace std::chrono_literals;

TEST(RateLimits, FollowTheServicesAnswers) {
  struct Case {
    std::string_view name;
    long status;
    std::optional<std::string> retry_after;
    std::optional<std::string> header;
    bool error_limited;        // at once
    bool transaction_limited;  // at once
    std::chrono::seconds lasts;
  };
  const Case cases[] = {
      {"429 with Retry-After", 429, "30", std::nullopt, true, true, 30s},
      {"429 without either header", 429, std::nullopt, std::nullopt, true, true, 60s},
      {"429 with an unreadable Retry-After", 429, "soon", std::nullopt, true, true, 60s},
      {"header for errors", 200, std::nullopt, "120:error:organization", true, false, 120s},
      {"header for all categories", 200, std::nullopt, "10::organization", true, true, 10s},
      {"header with several quotas", 200, std::nullopt, "5:transaction:key, 20:error;default:project", true,
       true, 20s},
      {"header wins over Retry-After", 429, "300", "15:error:key", true, false, 15s},
      {"200 alone", 200, "30", std::nullopt, false, false, 0s},
      {"500 alone", 500, std::nullopt, std::nullopt, false, false, 0s},
  };
  const auto now = RateLimits::Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimits limits;
    limits.update(c.status, c.retry_after, c.header, now);
    EXPECT_EQ(limits.is_limited("error", now), c.error_limited);
    EXPECT_EQ(limits.is_limited("transaction", now), c.transaction_limited);
    if (c.error_limited) {
      EXPECT_TRUE(limits.is_limited("error", now + c.lasts - 1s));
      EXPECT_FALSE(limits.is_limited("error", now + c.lasts));
    }
  }
}

}  // namespace
}  // namespace zelvo::reporting
