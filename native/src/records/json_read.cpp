#include "records/json_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/quoted.hpp"

namespace zelvo::records {

namespace {

// A floating-point number written with the fewest significant digits that read back to it, never
// in exponent form, and always with a fractional part: "1.0", "0.001", 2^64 as
// "18446744073709552000.0" and 1e300 as a one and 300 zeros. (Fixed-form to_chars would write the
// exact value of a large number, 2^64 as "18446744073709551616".)
std::string float_text(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
  const std::size_t e = scientific.find('e');
  if (e == std::string_view::npos) {  // NaN or infinity, which JSON cannot hold
    return fmt::format("{}", value);
  }
  // [-]d[.ddd]e[+-]xx: the digits, and the power of ten of the first one.
  std::string_view mantissa = scientific.substr(0, e);
  std::string text;
  if (mantissa.starts_with('-')) {
    text += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits(mantissa.substr(0, 1));
  if (mantissa.size() > 2) {
    digits += mantissa.substr(2);
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  std::from_chars(exponent_text.data() + (exponent_text.starts_with('+') ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  if (exponent < 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text += digits;
    return text;
  }
  const auto whole_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole_digits) {
    text += digits;
    text.append(whole_digits - digits.size(), '0');
    text += ".0";
  } else {
    text += digits.substr(0, whole_digits);
    text += '.';
    text += digits.substr(whole_digits);
  }
  return text;
}

bool is_json_delimiter(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"': return true;
    default: return false;
  }
}

// True for a JSON integer (-?(0|[1-9][0-9]*)) outside both the signed and the unsigned 64-bit
// range, which simdjson refuses to parse.
bool is_big_integer(std::string_view token) {
  const bool negative = token.starts_with('-');
  const std::string_view digits = negative ? token.substr(1) : token;
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0') ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// Where each big integer outside strings ends, in text order.
std::vector<std::size_t> big_integer_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Skip the string: up to the next quote that no backslash escapes.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') {
          ++i;
        }
      }
      ++i;
    } else if (is_json_delimiter(c)) {
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !is_json_delimiter(text[i])) {
        ++i;
      }
      if (is_big_integer(text.substr(start, i - start))) {
        ends.push_back(i);
      }
    }
  }
  return ends;
}

}  // namespace

simdjson::simdjson_result<simdjson::dom::element> parse_json(simdjson::dom::parser& parser,
                                                             std::string_view text) {
  const simdjson::padded_string padded(text);
  return parse_json(parser, simdjson::padded_string_view(padded));
}

simdjson::simdjson_result<simdjson::dom::element> parse_json(simdjson::dom::parser& parser,
                                                             simdjson::padded_string_view padded) {
  auto parsed = parser.parse(padded);
  const std::string_view text(padded);
  if (parsed.error() != simdjson::NUMBER_ERROR) {
    return parsed;
  }
  const std::vector<std::size_t> ends = big_integer_ends(text);
  if (ends.empty()) {
    return parsed;
  }
  // Each big integer gains a fraction: the same number written as a floating-point one.
  constexpr std::string_view fraction = ".0";
  simdjson::padded_string widened(text.size() + ends.size() * fraction.size());
  char* out = widened.data();
  std::size_t from = 0;
  for (const std::size_t end : ends) {
    out = std::copy(text.begin() + static_cast<std::ptrdiff_t>(from),
                    text.begin() + static_cast<std::ptrdiff_t>(end), out);
    out = std::copy(fraction.begin(), fraction.end(), out);
    from = end;
  }
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), out);
  return parser.parse(widened);
}

std::string describe_unexpected(simdjson::dom::element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE: return "unit value";
    case element_type::BOOL: return bool(value.get_bool()) ? "boolean `true`" : "boolean `false`";
    case element_type::INT64: return fmt::format("integer `{}`", int64_t(value.get_int64()));
    case element_type::UINT64: return fmt::format("integer `{}`", uint64_t(value.get_uint64()));
    case element_type::DOUBLE:
      return fmt::format("floating point `{}`", float_text(double(value.get_double())));
    case element_type::STRING: return "string " + debug_quoted(std::string_view(value.get_string()));
    case element_type::ARRAY: return "sequence";
    case element_type::OBJECT: return "map";
  }
  return "unknown value";
}

std::expected<std::int32_t, std::string> read_i32(simdjson::dom::element value) {
  // simdjson types an integer as unsigned only above the signed 64-bit range.
  if (value.is_int64()) {
    const auto number = int64_t(value.get_int64());
    if (number >= INT32_MIN && number <= INT32_MAX) {
      return static_cast<std::int32_t>(number);
    }
  } else if (!value.is_uint64()) {
    return std::unexpected(invalid_type(value, "i32"));
  }
  return std::unexpected(fmt::format("invalid value: {}, expected i32", describe_unexpected(value)));
}

std::string invalid_type(simdjson::dom::element found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

}  // namespace zelvo::records
