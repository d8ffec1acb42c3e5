/*
 * Checks usage_host, which turns an app key and a host setting into the base address usage reports
 * go to, or refuses them. By the table, an SH key takes the given host without its final slash and
 * is refused without one. EU and US keys take fixed regional hosts. An unknown region, a first
 * letter other than A, a non-digit or an empty number part is refused.
 */
#include "reporting/usage_host.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::reporting {
namespace {

TEST(UsageHost, FollowsTheKeysRegion) {
  struct Case {
    std::string_view key;
    std::string_view host;
    std::optional<std::string_view> base;  // none: refused
  };
  const Case cases[] = {
      {"A-SH-1234567890", "https://usage.example.org/", "https://usage.example.org"},
      {"A-SH-1234567890", "", std::nullopt},
      {"A-EU-1234567890", "", "https://eu.aptabase.com"},
      {"A-US-1234567890", "", "https://us.aptabase.com"},
      {"A-XX-1234567890", "https://h", std::nullopt},
      {"B-SH-1234567890", "https://h", std::nullopt},
      {"A-SH-12345x7890", "https://h", std::nullopt},
      {"A-SH-", "https://h", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::string(c.host));
    const auto base = usage_host(c.key, c.host);
    ASSERT_EQ(base.has_value(), c.base.has_value());
    if (c.base) {
      EXPECT_EQ(*base, *c.base);
    }
  }
}

}  // namespace
}  // namespace zelvo::reporting
