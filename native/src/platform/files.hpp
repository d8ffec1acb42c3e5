#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zelvo::platform {

// Replaces the contents of `file` with `bytes` so that readers see either the old contents or
// the new ones whole, never a mixture: the bytes go to a temporary file in the same folder,
// which is flushed to disk and then renamed over `file`. The folder is not created. On failure
// the old file is left as it was and the temporary file is removed.
std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& file,
                                                             std::string_view bytes);

}  // namespace zelvo::platform
