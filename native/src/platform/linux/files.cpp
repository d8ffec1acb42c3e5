#include "platform/files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zelvo::platform {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Removes the temporary file unless it was renamed into place.
struct TemporaryFile {
  std::string path;
  int fd = -1;
  bool kept = false;
  ~TemporaryFile() {
    if (fd >= 0) {
      close(fd);
    }
    if (!kept && !path.empty()) {
      unlink(path.c_str());
    }
  }
};

}  // namespace

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& file,
                                                             std::string_view bytes) {
  TemporaryFile temporary{file.string() + ".tmp-XXXXXX"};
  temporary.fd = mkostemp(temporary.path.data(), O_CLOEXEC);
  if (temporary.fd < 0) {
    temporary.path.clear();
    return std::unexpected(last_error());
  }
  while (!bytes.empty()) {
    const ssize_t written = write(temporary.fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // mkostemp creates the file readable by its owner only; the copy is no secret.
  if (fchmod(temporary.fd, 0644) != 0 || fsync(temporary.fd) != 0) {
    return std::unexpected(last_error());
  }
  if (close(temporary.fd) != 0) {
    temporary.fd = -1;
    return std::unexpected(last_error());
  }
  temporary.fd = -1;
  if (rename(temporary.path.c_str(), file.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  temporary.kept = true;
  return {};
}

}  // namespace zelvo::platform
