#include "platform/files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/file_descriptor.hpp"

namespace zelvo::platform {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// The path text as the system takes it: every "\\" a separator. No NUL byte may be inside.
std::expected<std::string, std::error_code> native_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::error_code(EINVAL, std::system_category()));
  }
  std::string text(path);
  std::ranges::replace(text, '\\', '/');
  return text;
}

class FileTypeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zelvo.file_type"; }
  std::string message(int) const override { return "not a regular file"; }
};

// What a file's status says about reading it as content: nothing (a regular file), EISDIR, or
// not_a_regular_file().
std::error_code type_error(const struct stat& status) {
  if (S_ISREG(status.st_mode)) {
    return {};
  }
  if (S_ISDIR(status.st_mode)) {
    return {EISDIR, std::system_category()};
  }
  return not_a_regular_file();
}

std::expected<std::uint64_t, std::error_code> regular_file_size(const struct stat& status) {
  if (auto error = type_error(status)) {
    return std::unexpected(error);
  }
  return static_cast<std::uint64_t>(status.st_size);
}

// Removes the temporary file unless it was renamed into place.
struct TemporaryFile {
  std::string path;
  FileDescriptor fd{};
  bool kept = false;
  ~TemporaryFile() {
    fd.reset();
    if (!kept && !path.empty()) {
      unlink(path.c_str());
    }
  }
};

}  // namespace

std::error_code not_a_regular_file() {
  static const FileTypeCategory category;
  return {1, category};
}

std::expected<ReadOnlyFile, std::error_code> ReadOnlyFile::open(std::string_view path) {
  auto text = native_text(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  // O_NONBLOCK: opening a pipe waits for a writer otherwise. O_NOCTTY: a terminal opened here must
  // not become the process's controlling terminal. The type is checked on the descriptor, not on
  // the path before opening, so the path cannot be swapped in between.
  ReadOnlyFile file(::open(text->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.fd_) {
    return std::unexpected(last_error());
  }
  struct stat status {};
  if (::fstat(file.fd_.get(), &status) != 0) {
    return std::unexpected(last_error());
  }
  if (auto error = type_error(status)) {
    return std::unexpected(error);
  }
  // Reads of a regular file ignore O_NONBLOCK; cleared all the same, so the descriptor is plain.
  const int flags = ::fcntl(file.fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_error());
  }
  // Only a hint for the read-ahead; reading is correct whatever the answer.
  ::posix_fadvise(file.fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

std::expected<std::size_t, std::error_code> ReadOnlyFile::read(std::span<char> buffer) {
  const ssize_t delivered = ::read(fd_.get(), buffer.data(), buffer.size());
  if (delivered < 0) {
    return std::unexpected(last_error());
  }
  return static_cast<std::size_t>(delivered);
}

std::expected<std::uint64_t, std::error_code> file_size(std::string_view path) {
  auto text = native_text(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  struct stat status {};
  if (::stat(text->c_str(), &status) != 0) {
    return std::unexpected(last_error());
  }
  return regular_file_size(status);
}

std::expected<WritableFile, std::error_code> WritableFile::create(std::string_view path) {
  auto text = native_text(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  WritableFile file(::open(text->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.fd_) {
    return std::unexpected(last_error());
  }
  return file;
}

std::expected<void, std::error_code> WritableFile::write_all(std::span<const char> bytes) {
  if (!fd_) {
    return std::unexpected(std::error_code(EBADF, std::system_category()));
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> WritableFile::close() {
  if (const int error = fd_.close(); error != 0) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  return {};
}

std::expected<void, std::error_code> WritableFile::mark_executable() {
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) {
    return std::unexpected(last_error());
  }
  const mode_t readable = status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  if (::fchmod(fd_.get(), (status.st_mode & 07777) | (readable >> 2)) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<std::uint64_t, std::error_code> FileSizeReader::size_of(std::string_view path) {
  auto text = native_text(path);
  if (!text) {
    return std::unexpected(text.error());
  }
  const auto slash = text->rfind('/');
  if (slash == std::string::npos || slash + 1 == text->size()) {
    return file_size(path);
  }
  const std::string_view folder(text->data(), slash == 0 ? 1 : slash);
  if (!folder_fd_ || folder != folder_) {
    folder_fd_.reset();
    folder_.assign(folder);
    folder_fd_.reset(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd_) {
      // No usable folder (missing, no access, not a folder): the whole path tells the reason.
      return file_size(path);
    }
  }
  struct stat status {};
  if (::fstatat(folder_fd_.get(), text->c_str() + slash + 1, &status, 0) != 0) {
    return std::unexpected(last_error());
  }
  return regular_file_size(status);
}

std::expected<FolderEntries, std::error_code> FolderEntries::open(std::string_view folder) {
  auto text = native_text(folder);
  if (!text) {
    return std::unexpected(text.error());
  }
  FolderEntries entries(::open(text->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!entries.folder_fd_) {
    return std::unexpected(last_error());
  }
  return entries;
}

bool FolderEntries::exists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return false;
  }
  path.remove_prefix(std::min(path.find_first_not_of("/\\"), path.size()));
  relative_.assign(path.empty() ? std::string_view(".") : path);
  std::ranges::replace(relative_, '\\', '/');
  struct stat status {};
  return ::fstatat(folder_fd_.get(), relative_.c_str(), &status, 0) == 0;
}

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& file,
                                                             std::string_view bytes) {
  TemporaryFile temporary{file.string() + ".tmp-XXXXXX"};
  temporary.fd.reset(mkostemp(temporary.path.data(), O_CLOEXEC));
  if (!temporary.fd) {
    temporary.path.clear();
    return std::unexpected(last_error());
  }
  while (!bytes.empty()) {
    const ssize_t written = write(temporary.fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // mkostemp creates the file readable by its owner only; the copy is no secret.
  if (fchmod(temporary.fd.get(), 0644) != 0 || fsync(temporary.fd.get()) != 0) {
    return std::unexpected(last_error());
  }
  if (const int error = temporary.fd.close(); error != 0) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  if (rename(temporary.path.c_str(), file.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  temporary.kept = true;
  return {};
}

std::expected<void, std::error_code> rename_without_replacing(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  // File systems that cannot refuse to replace within the rename answer EINVAL; a hard link
  // refuses an existing name just as well.
  if (errno != EINVAL) {
    return std::unexpected(last_error());
  }
  if (link(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  if (unlink(from.c_str()) != 0) {
    const auto error = last_error();
    unlink(to.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace zelvo::platform
