/*
 * Checks that a TextBody with a byte ceiling accepts appended chunks up to exactly that ceiling
 * and refuses any byte past it. Its buffer must grow geometrically and never past the ceiling. The
 * second test checks that expect() reserves an announced length only when that length fits within
 * the ceiling.
 */
#include "net/text_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::net::http {
namespace {

TEST(TextBody, GrowsGeometricallyToItsCeilingAndNeverPast) {
  // A round power of two, a number that is not a power of two, one above a power of two and one
  // below.
  const std::vector<std::uint64_t> ceilings = {64 * 1024, 100'000, 4 * 1024 * 1024 + 1, 256 * 1024 - 1};
  // libcurl hands bodies over in pieces of up to 16 KiB; the first is often shorter.
  const std::vector<std::size_t> chunk_sizes = {1, 16'184, 16'384, 65'543};
  for (const auto ceiling : ceilings) {
    for (const auto chunk_size : chunk_sizes) {
      SCOPED_TRACE(testing::Message() << "ceiling " << ceiling << ", chunks of " << chunk_size);
      TextBody body(ceiling);
      const std::string chunk(chunk_size, 'x');
      std::size_t growths = 0;
      while (body.size() < ceiling) {
        const auto size = body.size();
        const auto capacity = body.capacity();
        // Trims the last chunk so the total lands exactly on the ceiling: with a ceiling of
        // 100'000 and chunks of 16'384, six full chunks reach 98'304 and the seventh takes 1'696.
        const auto take = std::min<std::uint64_t>(chunk_size, ceiling - size);
        ASSERT_TRUE(body.append({chunk.data(), static_cast<std::size_t>(take)}));
        ASSERT_LE(body.capacity(), ceiling);
        // A change of capacity across one append counts as one reallocation.
        if (body.capacity() != capacity) {
          ++growths;
          // The old buffer and its copy together: what a growth holds at once.
          ASSERT_LE(2 * size, ceiling) << "growing from " << capacity << " to " << body.capacity();
        }
      }
      // For a ceiling of 100'000, bit_width is 17, so at most 18 growths; growing by each 1-byte
      // chunk would need about 100'000.
      EXPECT_LE(growths, std::bit_width(ceiling) + 1) << "the growth is not geometric";
      // Once full, even a single byte is refused.
      EXPECT_FALSE(body.append({chunk.data(), 1}));
      EXPECT_EQ(body.size(), ceiling);
      EXPECT_EQ(std::move(body).take(), std::string(ceiling, 'x'));
    }
  }
}

TEST(TextBody, ReservesAnAnnouncedLengthOnlyWithinItsCeiling) {
  TextBody announced(100'000);
  announced.expect(70'000);
  EXPECT_EQ(announced.capacity(), 70'000u);
  const std::string body(70'000, 'x');
  ASSERT_TRUE(announced.append(body));
  EXPECT_EQ(announced.capacity(), 70'000u) << "a body of the announced length grows no further";

  TextBody beyond(100'000);
  // One byte past the ceiling: the reservation is skipped, and the buffer stays small.
  beyond.expect(100'001);
  EXPECT_LT(beyond.capacity(), 100u);
}

}  // namespace
}  // namespace zelvo::net::http
