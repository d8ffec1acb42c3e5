#pragma once

#include <optional>
#include <string_view>

namespace zelvo::text {

// The segments of a path text split on "/" and "\": Windows reads both as separators, and so does
// the file layer here. Every segment is given, empty and "." ones included ("a//b/" gives "a", "",
// "b", ""; "" gives one empty segment), so each caller decides what they name.
class PathSegments {
 public:
  explicit PathSegments(std::string_view path) : rest_(path) {}

  // The next segment, or none after the last.
  std::optional<std::string_view> next() {
    if (done_) {
      return std::nullopt;
    }
    const std::size_t end = rest_.find_first_of("/\\");
    const std::string_view segment = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(end + 1);
    }
    return segment;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Whether a segment names a folder or file: not empty and not ".".
constexpr bool names_entry(std::string_view segment) {
  return !segment.empty() && segment != ".";
}

}  // namespace zelvo::text
