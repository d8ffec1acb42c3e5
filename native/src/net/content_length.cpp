/*
 * Reads a Content-Length value in one pass that fills the lenient result (value and digits) and
 * the strict one (error) together. A failure never stops the reading: the digit run is still read
 * to its end, so the lenient value and digits stay usable whatever the error.
 */
#include "net/content_length.hpp"

#include <limits>

#include "text/ascii.hpp"

namespace zelvo::net::http {

namespace {

constexpr std::string_view empty_text = "cannot parse integer from empty string";
constexpr std::string_view invalid_digit = "invalid digit found in string";
constexpr std::string_view too_large = "number too large to fit in target type";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

ContentLength read_content_length(std::string_view text) {
  ContentLength length;
  if (text.empty()) {
    length.error = empty_text;
    return length;
  }
  // Keeps only the first reason found. For example, " 99999999999999999999" reports an invalid
  // digit for its blank, not a number too large.
  const auto fail = [&](std::string_view why) {
    if (!length.error) {
      length.error = why;
    }
  };
  // Blanks are skipped as libcurl skips them, but a strict length has none.
  if (text::is_blank(text.front())) {
    fail(invalid_digit);
    while (!text.empty() && text::is_blank(text.front())) {
      text.remove_prefix(1);
    }
  }
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < text.size() && is_digit(text[end])) {
    const auto digit = static_cast<std::uint64_t>(text[end] - '0');
    // Tests whether value * 10 + digit would pass the 64-bit maximum without computing it. Once
    // past, the value stays at the maximum and later digits only extend the run.
    if (!length.past_64_bits && length.value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      length.past_64_bits = true;
      length.value = std::numeric_limits<std::uint64_t>::max();
      fail(too_large);
    } else if (!length.past_64_bits) {
      length.value = length.value * 10 + digit;
    }
    ++end;
  }
  if (end == 0 || end < text.size()) {
    fail(invalid_digit);
  }
  const auto digits = text.substr(0, end);
  const auto first = digits.find_first_not_of('0');
  // For "0042" the view is "42"; for "000" it is the last "0"; with no digits it stays empty.
  length.digits = first == std::string_view::npos ? digits.substr(digits.empty() ? 0 : digits.size() - 1)
                                                  : digits.substr(first);
  return length;
}

}  // namespace zelvo::net::http
