#include "platform/folder_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "platform/file_paths.hpp"

namespace zelvo::platform {

std::expected<FolderLock, std::error_code> FolderLock::try_lock(std::string_view folder, Mode mode) {
  if (folder.find('\0') != std::string_view::npos) {
    return std::unexpected(std::error_code(EINVAL, std::system_category()));
  }
  // O_CLOEXEC: a started program (the game) must not hold the lock on after this process lets go.
  FileDescriptor descriptor(::open(to_fs_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  // flock locks belong to the open file description, which is this object's own: a second object
  // in this process conflicts with the first just as another process does.
  const int operation = (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (::flock(descriptor.get(), operation) != 0) {
    if (errno != EINTR) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
  return FolderLock(std::move(descriptor));
}

}  // namespace zelvo::platform
