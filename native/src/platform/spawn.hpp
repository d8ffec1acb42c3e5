#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace zelvo::platform {

// Starts `program` directly (no shell: no character of any text is interpreted) as an
// independent process in a session of its own, with `arguments` after the program name and
// `working_dir` as its working folder. Returns once the program has started or failed to;
// the caller keeps no handle, never waits for it, and the program outlives the caller.
// The error is an os_error_text() of why the program could not be started.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                std::span<const std::string> arguments,
                                                const std::filesystem::path& working_dir);

}  // namespace zelvo::platform
