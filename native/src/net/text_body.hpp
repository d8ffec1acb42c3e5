#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A text body gathered in memory under a ceiling, its memory kept near what the body can be. A
// Content-Length within the ceiling is reserved at once, up to 1 GiB (a larger one, possible only
// under a larger ceiling, is not given memory before its bytes arrive). Otherwise the buffer grows
// geometrically through the capacities ceiling / 2^k, and never past the ceiling: its last growth copies half
// the ceiling into a buffer of the ceiling, so the memory a body holds stays about the ceiling even while it
// grows, where doubling from the start would hold up to twice it.
namespace zelvo::net::http {

// The capacity a buffer of `capacity` bytes grows to when it must hold `needed` bytes (at most
// `ceiling`): the smallest ceiling / 2^k that holds `needed` and at least twice `capacity`, or the
// ceiling itself when none below it does.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::uint64_t ceiling);

class TextBody {
 public:
  explicit TextBody(std::uint64_t ceiling) : ceiling_(ceiling) {}

  static constexpr std::uint64_t max_reservation = std::uint64_t{1} << 30;

  // Makes room at once for an announced `length` within the ceiling and max_reservation; a longer
  // one changes nothing.
  void expect(std::uint64_t length);
  // Appends `chunk`; false, with nothing appended, when the body would pass the ceiling.
  bool append(std::span<const char> chunk);

  std::size_t size() const { return text_.size(); }
  // Past the string's own smallest allocation (30 bytes), never more than the ceiling.
  std::size_t capacity() const { return text_.capacity(); }
  std::string take() && { return std::move(text_); }

 private:
  std::uint64_t ceiling_;
  std::string text_;
};

}  // namespace zelvo::net::http
