#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The one reader of a Content-Length value for every client of HTTP. It reads the value both ways
// that the launcher needs: leniently, as libcurl reads it (blanks, an optional "+", then the
// leading digits; whatever follows is ignored), and strictly, as an unsigned 64-bit decimal with
// one optional leading "+" and nothing else.
namespace zelvo::net::http {

struct ContentLength {
  // The leading digits' number; the largest 64-bit number when they go past it, 0 when there are
  // none.
  std::uint64_t value = 0;
  bool past_64_bits = false;
  // Those digits without leading zeros ("0" for zero); empty when there are none. A view into the
  // text that was read.
  std::string_view digits;
  // Why the text is not strictly a length, for the first character that makes it fail: "cannot
  // parse integer from empty string", "invalid digit found in string" or "number too large to fit
  // in target type" (a digit run that overflows before a stray character is too large).
  std::optional<std::string_view> error;

  // Whether the value announces more than `limit` bytes; a length past 64 bits always does.
  bool exceeds(std::uint64_t limit) const { return past_64_bits || value > limit; }
};

ContentLength read_content_length(std::string_view text);

}  // namespace zelvo::net::http
