#pragma once

#include <expected>
#include <string_view>
#include <system_error>

#include "platform/file_descriptor.hpp"

namespace zelvo::platform {

// An advisory lock on a folder, taken on the folder itself (opened read-only), so nothing is
// written into it. It keeps out only other FolderLocks on the same folder: each object opens the
// folder anew, so two of them conflict whether they live in one process or in two. Released when
// the object goes, and by the system when the process ends, however it ends; programs that the
// process starts do not inherit it. Move-only; not thread-safe.
class FolderLock {
 public:
  enum class Mode {
    exclusive,  // held by no other lock at the same time
    shared,     // held together with other shared locks only
  };

  // Takes the lock without waiting. The path text takes "\" as a separator too (file_paths.hpp).
  // Fails with EWOULDBLOCK when a conflicting lock is held, with EINVAL for a text holding a NUL
  // byte, and otherwise with the system's error for opening the folder (ENOENT, ENOTDIR, EACCES).
  static std::expected<FolderLock, std::error_code> try_lock(std::string_view folder, Mode mode);

  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) noexcept = default;

 private:
  explicit FolderLock(FileDescriptor folder) : folder_(std::move(folder)) {}
  FileDescriptor folder_;
};

}  // namespace zelvo::platform
