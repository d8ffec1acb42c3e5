#include "records/quoted.hpp"

#include <fmt/format.h>

#include "text/excerpt.hpp"

namespace zelvo::records {

namespace {

// How far the character at the start of `text` reaches, its lead byte at 0x80 or above.
struct Utf8Step {
  std::size_t size;  // bytes taken: the whole character, or the ill-formed start that one U+FFFD stands for
  bool well_formed;
};

// Reads by Unicode's table of well-formed UTF-8 byte sequences: no overlong forms, no surrogates,
// nothing above U+10FFFF. An ill-formed sequence takes the bytes that a well-formed one could
// still have started with, at least one, as nlohmann's dump does when it replaces.
Utf8Step utf8_step(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return {1, false};
  }
  std::size_t size = 1;
  for (; size < length && size < text.size(); ++size) {
    const auto byte = static_cast<unsigned char>(text[size]);
    if (byte < (size == 1 ? low : 0x80) || byte > (size == 1 ? high : 0xBF)) {
      break;
    }
  }
  return {size, size == length};
}

}  // namespace

std::string debug_quoted(std::string_view text) {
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

std::string json_quoted(std::string_view text) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  constexpr std::string_view hex_digits = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const Utf8Step step = utf8_step(text.substr(i));
      out += step.well_formed ? text.substr(i, step.size) : replacement;
      i += step.size;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex_digits[byte >> 4];
          out += hex_digits[byte & 0xF];
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace zelvo::records
