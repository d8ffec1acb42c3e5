#pragma once

#include <string>
#include <string_view>

namespace zelvo::core {

// Joins two path texts as Windows joins paths: a "\" goes between them unless `base` already
// ends with "/" or "\"; `tail` is appended unchanged ("C:\Games\MWR" + "zone/english" gives
// "C:\Games\MWR\zone/english"). Nothing is normalised.
inline std::string join_path_text(std::string_view base, std::string_view tail) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/' && joined.back() != '\\') {
    joined += '\\';
  }
  joined += tail;
  return joined;
}

}  // namespace zelvo::core
