/*
 * Reads the system's os-release file into a sorted map of keys to values: os_release() returns the
 * parse of the first of two paths that opens, and parse_os_release() splits that text line by
 * line.
 */
#include "platform/os_release.hpp"

#include <fstream>
#include <sstream>

namespace zelvo::platform {

std::map<std::string, std::string, std::less<>> parse_os_release(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no newline left, the rest is the last line and the text becomes empty, ending the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || line.starts_with('#')) {
      continue;
    }
    std::string_view value = line.substr(equals + 1);
    // Quotes come off only in matching pairs: "Arch" gives Arch, while a lone quote or "Arch'
    // stays as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // Keys are left unchanged, and a repeated key takes its latest value.
    values.insert_or_assign(std::string(line.substr(0, equals)), std::string(value));
  }
  return values;
}

std::map<std::string, std::string, std::less<>> os_release() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    // A file that opens is used even if empty, without trying the second path.
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      return parse_os_release(text.str());
    }
  }
  return {};
}

}  // namespace zelvo::platform
