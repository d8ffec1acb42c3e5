/*
 * Checks that parse_version accepts exactly the semantic version texts and that its results order
 * by semantic versioning: a pre-release ranks below its release, numeric identifiers compare as
 * numbers, and build metadata is kept but does not rank.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace zelvo::update {
namespace {

TEST(Version, OrdersAsSemanticVersioningDoes) {
  // Each version ranks strictly above the one before it.
  constexpr std::array ascending = {
      "0.9.99",
      "0.12.0-alpha",
      "0.12.0-alpha.1",
      "0.12.0-alpha.beta",
      "0.12.0-beta",
      "0.12.0-beta.2",
      "0.12.0-beta.11",
      "0.12.0-rc.1",
      "0.12.0",
      "0.12.1-0",
      "0.12.1",
      "0.13.0",
      "1.0.0",
      "1.0.10",
      "18446744073709551615.0.0",
  };
  // Only neighbouring pairs are compared, each with both < and >, so both operators are tested.
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    SCOPED_TRACE(std::string(ascending[i - 1]) + " < " + ascending[i]);
    const auto lower = parse_version(ascending[i - 1]);
    const auto higher = parse_version(ascending[i]);
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(*lower, *higher);
    EXPECT_GT(*higher, *lower);
  }
}

TEST(Version, BuildMetadataDoesNotRank) {
  EXPECT_EQ(*parse_version("0.12.0+build.7"), *parse_version("0.12.0"));
  EXPECT_EQ(*parse_version("0.12.0-rc.1+a"), *parse_version("0.12.0-rc.1+b"));
  EXPECT_EQ(parse_version("1.2.3-x.7+b.0001")->build, "b.0001");
}

TEST(Version, RefusesTextsThatAreNotSemanticVersions) {
  // 18446744073709551616 is one above the largest 64-bit unsigned value, which the ascending list
  // accepts, so a component must fit in 64 bits.
  for (const std::string_view text :
       {"", "0.12", "0.12.0.1", "v0.12.0", "00.12.0", "0.012.0", "0.12.0-", "0.12.0-01", "0.12.0-a..b",
        "0.12.0+", "0.12.0-a_b", " 0.12.0", "0.12.0 ", "0.-1.0", "18446744073709551616.0.0", "a.b.c"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_version(text));
  }
  // Leading zeros are allowed in alphanumeric identifiers and in build metadata.
  EXPECT_TRUE(parse_version("0.12.0-0a.00b+001"));
}

}  // namespace
}  // namespace zelvo::update
