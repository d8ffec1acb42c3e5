#include "net/text_body.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace zelvo::net::http {

std::size_t grown_capacity(std::size_t capacity, std::size_t needed, std::uint64_t ceiling) {
  ceiling = std::min<std::uint64_t>(ceiling, std::numeric_limits<std::size_t>::max());
  const std::uint64_t doubled = capacity > ceiling / 2 ? ceiling : 2 * std::uint64_t{capacity};
  const std::uint64_t wanted = std::max<std::uint64_t>(needed, doubled);
  std::uint64_t grown = ceiling;
  while (grown / 2 >= wanted) {
    grown /= 2;
  }
  return static_cast<std::size_t>(grown);
}

void TextBody::expect(std::uint64_t length) {
  if (length <= ceiling_ && length <= max_reservation && length > text_.capacity()) {
    text_.reserve(static_cast<std::size_t>(length));
  }
}

bool TextBody::append(std::span<const char> chunk) {
  if (chunk.size() > ceiling_ - text_.size()) {
    return false;
  }
  const std::size_t needed = text_.size() + chunk.size();
  if (needed > text_.capacity()) {
    // A fresh string takes the capacity asked for exactly; reserve() on this one would round a
    // growth of less than twice up to twice, past the ceiling.
    std::string grown;
    grown.reserve(grown_capacity(text_.capacity(), needed, ceiling_));
    grown.append(text_);
    text_ = std::move(grown);
  }
  text_.append(chunk.data(), chunk.size());
  return true;
}

}  // namespace zelvo::net::http
