/*
 * Keeps, per category, the time until which sending is held back; the empty key stands for every
 * category. update() reads the X-Sentry-Rate-Limits header when there is one, else the Retry-After
 * of a 429, and is_limited() checks both the category and the empty key.
 */
#include "reporting/rate_limits.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace zelvo::reporting {

void RateLimits::limit(std::string category, Clock::time_point until) {
  // A new category starts at the clock's epoch; max keeps a later end already set from being
  // shortened.
  auto& current = until_[std::move(category)];
  current = std::max(current, until);
}

void RateLimits::update(long status, const std::optional<std::string>& retry_after,
                        const std::optional<std::string>& rate_limits, Clock::time_point now) {
  // When this header is there, the status and Retry-After are not used.
  if (rate_limits) {
    std::string_view rest = *rate_limits;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view quota = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!quota.empty() && quota.front() == ' ') {
        quota.remove_prefix(1);
      }
      const auto colon = quota.find(':');
      std::uint64_t seconds = 0;
      const auto seconds_text = quota.substr(0, colon);
      const auto [end, error] =
          std::from_chars(seconds_text.data(), seconds_text.data() + seconds_text.size(), seconds);
      // A quota whose seconds are missing or unreadable is skipped.
      if (error != std::errc() || seconds_text.empty()) {
        continue;
      }
      // At most 30 days (2,592,000 s), so a huge value cannot overflow the time point.
      const auto until = now + std::chrono::seconds(std::min<std::uint64_t>(seconds, 86400 * 30));
      // Without a second ":" the length wraps, and substr takes the rest of the quota.
      const std::string_view categories =
          colon == std::string_view::npos ? std::string_view()
                                          : quota.substr(colon + 1, quota.find(':', colon + 1) - colon - 1);
      // For example "60::key" limits every category for 60 s.
      if (categories.empty()) {
        limit("", until);
      }
      // For "60:error;transaction", both error and transaction are limited for 60 s.
      for (std::string_view list = categories; !list.empty();) {
        const auto semicolon = list.find(';');
        if (auto category = list.substr(0, semicolon); !category.empty()) {
          limit(std::string(category), until);
        }
        list = semicolon == std::string_view::npos ? std::string_view() : list.substr(semicolon + 1);
      }
    }
    return;
  }
  if (status != 429) {
    return;
  }
  // A 429 without a Retry-After holding a whole number of seconds is held back for 60 s.
  std::uint64_t seconds = 60;
  if (retry_after) {
    std::uint64_t given = 0;
    const auto [end, error] =
        std::from_chars(retry_after->data(), retry_after->data() + retry_after->size(), given);
    if (error == std::errc() && end == retry_after->data() + retry_after->size()) {
      seconds = std::min<std::uint64_t>(given, 86400 * 30);
    }
  }
  limit("", now + std::chrono::seconds(seconds));
}

bool RateLimits::is_limited(std::string_view category, Clock::time_point now) const {
  // The empty key covers a limit on all categories.
  for (std::string_view key : {std::string_view(), category}) {
    if (auto found = until_.find(key); found != until_.end() && now < found->second) {
      return true;
    }
  }
  return false;
}

}  // namespace zelvo::reporting
