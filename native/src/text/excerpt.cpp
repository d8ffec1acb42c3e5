#include "text/excerpt.hpp"

namespace zelvo::text {

namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A UTF-8 character spans at most four bytes, so a boundary lies at most three bytes back.
constexpr std::size_t kMaxContinuationBytes = 3;

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t cut = max_bytes;
  while (cut > 0 && max_bytes - cut < kMaxContinuationBytes && is_continuation_byte(text[cut])) {
    --cut;
  }
  if (is_continuation_byte(text[cut])) {
    cut = max_bytes;
  }
  return text.substr(0, cut);
}

std::string cut_note(std::size_t total_bytes) {
  return "... (" + std::to_string(total_bytes) + " bytes)";
}

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return std::string(text);
  }
  std::string cut(utf8_prefix(text, max_bytes));
  cut += cut_note(text.size());
  return cut;
}

}  // namespace zelvo::text
