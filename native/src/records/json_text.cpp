/*
 * Builds the readers' error wording. describe_unexpected names a value's kind and content, and
 * invalid_type and read_i32 wrap that in their messages. debug_quoted gives the escaped,
 * length-capped form that strings take in those texts, and dump_json writes compact ordered_json
 * text.
 */
#include "records/json_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "text/excerpt.hpp"

namespace zelvo::records {

namespace {

// A floating-point number as the shortest text that reads back to it, never in exponent form,
// and always with a fractional part ("1.0", "0.001", "1e300" written out in full).
std::string float_text(double value) {
  // 400 bytes hold any finite double in fixed form; the largest has 309 integer digits.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) {
    return fmt::format("{}", value);
  }
  std::string text(buffer, end);
  // "nan" and "inf" contain 'n' or 'i', so only a plain number without a point gets ".0": 5.0
  // prints "5" and becomes "5.0", while 0.25 stays "0.25".
  if (text.find_first_of(".ni") == std::string::npos) {  // not NaN/inf and no fraction yet
    text += ".0";
  }
  return text;
}

}  // namespace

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
    // Example: 3000000000 is an int64 out of range, so it falls through to "invalid value: integer
    // `3000000000`, expected i32". Any unsigned-typed integer ends up there too.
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

std::string debug_quoted(std::string_view text) {
  // utf8_prefix stops at max_quoted_bytes without splitting a character; the cut note goes after
  // the closing quote.
  const std::string_view shown = text::utf8_prefix(text, max_quoted_bytes);
  std::string out;
  out.reserve(shown.size() + 2);
  out += '"';
  for (char c : shown) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  if (shown.size() < text.size()) {
    out += text::cut_note(text.size());
  }
  return out;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  // Indent -1 gives compact text, false keeps non-ASCII unescaped, and replace substitutes bytes
  // that are not UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvo::records
