#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_descriptor.hpp"

// File access by path text (see file_paths.hpp: "\" counts as a separator). A text holding a NUL
// byte names no file (EINVAL): cut short there, it would name another one.
//
// Only regular files (links followed) are read or sized. A folder answers EISDIR; anything else
// (a pipe, a device, a socket) answers not_a_regular_file(): a pipe with no writer would block the
// reader for ever, and a device such as /dev/zero never ends, so neither is taken for content.
namespace zelvo::platform {

// The error for something that is neither a regular file nor a folder where a regular file is
// needed. Its message is "not a regular file"; it compares equal only to itself.
std::error_code not_a_regular_file();

// A regular file opened for reading, closed when the object goes. Not thread-safe.
class ReadOnlyFile {
 public:
  // Fails with the system's error, EISDIR for a folder, or not_a_regular_file(). Never waits for a
  // writer: the file is opened without blocking and its type checked on the open descriptor, so
  // what is read is what was checked.
  static std::expected<ReadOnlyFile, std::error_code> open(std::string_view path);

  ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;

  // One read of up to buffer.size() bytes from the current position: the number delivered, which
  // may be fewer than asked and is 0 at the end of the file. An interrupted read is an error too.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer);

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  FileDescriptor fd_;
};

// A file opened for writing: created, or cut to nothing when it exists. Closed when the object goes.
// Not thread-safe.
class WritableFile {
 public:
  static std::expected<WritableFile, std::error_code> create(std::string_view path);

  WritableFile(WritableFile&&) noexcept = default;
  WritableFile& operator=(WritableFile&&) = delete;

  // Writes all of `bytes` at the current position.
  std::expected<void, std::error_code> write_all(std::span<const char> bytes);
  // Closes the file now; later writes fail.
  std::expected<void, std::error_code> close();
  // Lets the system start the file as a program: everyone who may read it may also execute it.
  // Where programs need no such mark, does nothing.
  std::expected<void, std::error_code> mark_executable();

 private:
  explicit WritableFile(int fd) : fd_(fd) {}
  FileDescriptor fd_;
};

// The size in bytes of the regular file that `path` names, links followed. Anything else has no
// size of file content: a folder fails with EISDIR, a pipe or device with not_a_regular_file().
std::expected<std::uint64_t, std::error_code> file_size(std::string_view path);

// file_size() for many files in a row, most of them in the same folders: keeps the folder of the
// previous path open and asks relative to it, so the system does not walk the whole path for every
// file. Answers as file_size() does. Not thread-safe: one reader belongs to one walk.
class FileSizeReader {
 public:
  FileSizeReader() = default;
  FileSizeReader(const FileSizeReader&) = delete;
  FileSizeReader& operator=(const FileSizeReader&) = delete;

  std::expected<std::uint64_t, std::error_code> size_of(std::string_view path);

 private:
  std::string folder_;  // the folder that folder_fd_ holds open, as a native path text
  FileDescriptor folder_fd_;
};

// Whether something (a file, a folder, anything a link leads to) stands at paths below one folder,
// asked relative to the folder held open, so that the system does not walk the folder's own path
// for every question. A path below is a path text ("\" separates too) read from the folder on:
// leading separators are dropped, and the empty path names the folder itself. Not thread-safe.
class FolderEntries {
 public:
  // Fails with the system's error when `folder` cannot be opened as a folder.
  static std::expected<FolderEntries, std::error_code> open(std::string_view folder);

  // Whether `path` below the folder names something; a path text holding a NUL byte names nothing.
  bool exists(std::string_view path);

 private:
  explicit FolderEntries(int fd) : folder_fd_(fd) {}
  FileDescriptor folder_fd_;
  std::string relative_;  // the last path asked for, as a native relative path
};

// Replaces the contents of `file` with `bytes` so that readers see either the old contents or
// the new ones whole, never a mixture: the bytes go to a temporary file in the same folder,
// which is flushed to disk and then renamed over `file`. The folder is not created. On failure
// the old file is left as it was and the temporary file is removed.
std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& file,
                                                             std::string_view bytes);

// Renames `from` (a link is moved, not what it names) to `to`, which must not exist: fails with
// EEXIST rather than replace anything there. Atomic where the file system can refuse within the
// rename; elsewhere done by a hard link and the removal of the old name, which no folder allows.
std::expected<void, std::error_code> rename_without_replacing(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);

}  // namespace zelvo::platform
