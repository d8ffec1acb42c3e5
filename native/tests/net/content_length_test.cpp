/*
 * Checks read_content_length, which reads a Content-Length value once and yields two answers. The
 * lenient value is capped at the 64-bit maximum; the strict verdict uses the messages of an
 * integer parser. Each case gives the value, whether the digits overflow 64 bits, the significant
 * digits with sign and leading zeros dropped, and the error, if any.
 */
#include "net/content_length.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace zelvo::net::http {
namespace {

constexpr auto max = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view invalid = "invalid digit found in string";
constexpr std::string_view too_large = "number too large to fit in target type";

// One reading serves both readers: the lenient value libcurl would use, and the strict verdict.
TEST(ContentLength, IsReadLenientlyAndStrictlyAtOnce) {
  struct Case {
    std::string_view text;
    std::uint64_t value;
    bool past_64_bits;
    std::string_view digits;
    std::optional<std::string_view> error;
  };
  // A plus sign and leading zeros are accepted. The lenient value skips a leading space and stops
  // at the first non-digit, but a minus sign gives 0. Any of these strays makes the strict reading
  // invalid.
  const Case cases[] = {
      {"1234", 1234, false, "1234", std::nullopt},
      {"+0007", 7, false, "7", std::nullopt},
      {"000", 0, false, "0", std::nullopt},
      {"18446744073709551615", max, false, "18446744073709551615", std::nullopt},
      {"", 0, false, "", "cannot parse integer from empty string"},
      {"+", 0, false, "", invalid},
      {"-5", 0, false, "", invalid},
      {" 12", 12, false, "12", invalid},
      {"12abc", 12, false, "12", invalid},
      // The first fault decides: an overflow before a stray character is too large, and the
      // reverse is invalid.
      {"18446744073709551616x", max, true, "18446744073709551616", too_large},
      {"1x18446744073709551616", 1, false, "1", invalid},
      {"000018446744073709551616", max, true, "18446744073709551616", too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto length = read_content_length(c.text);
    EXPECT_EQ(length.value, c.value);
    EXPECT_EQ(length.past_64_bits, c.past_64_bits);
    EXPECT_EQ(length.digits, c.digits);
    EXPECT_EQ(length.error, c.error);
  }
  // exceeds compares strictly: 100 is not past a limit of 100, but 101 is. Twenty nines overflow
  // 64 bits, so they exceed even the maximum that the lenient value is capped at.
  EXPECT_FALSE(read_content_length("100").exceeds(100));
  EXPECT_TRUE(read_content_length("101").exceeds(100));
  EXPECT_TRUE(read_content_length("99999999999999999999").exceeds(max));
}

}  // namespace
}  // namespace zelvo::net::http
