/*
 * Makes a filesystem path from a path text by turning every backslash into a forward slash.
 */
#include "platform/file_paths.hpp"

#include <algorithm>
#include <string>

namespace zelvo::platform {

std::filesystem::path to_fs_path(std::string_view text) {
  std::string native(text);
  // Example: "a\b/c" becomes "a/b/c"; nothing else in the text is changed.
  std::ranges::replace(native, '\\', '/');
  return std::filesystem::path(std::move(native));
}

}  // namespace zelvo::platform
