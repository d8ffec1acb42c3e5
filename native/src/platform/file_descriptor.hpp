#pragma once

#include <errno.h>
#include <unistd.h>

#include <utility>

namespace zelvo::platform {

// Owns one open file descriptor and closes it exactly once: when the owner goes, is reset, or is
// closed. A negative number holds nothing. Move-only; not thread-safe.
//
// Every member is a plain system call or less, so an owner may be used between fork and exec
// (reset() and close() are async-signal-safe). A forked child that leaves through _exit or exec
// runs no destructors, so the parent's owners close nothing there behind its back.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Hands the descriptor to the caller, who closes it from now on; the owner holds nothing.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

  // Closes what is held, ignoring the outcome, and holds `fd` instead. Callers that must know
  // whether the close succeeded (buffered writes may only fail there) use close().
  void reset(int fd = -1) noexcept {
    const int previous = std::exchange(fd_, fd);
    if (previous >= 0 && previous != fd) {
      ::close(previous);
    }
  }

  // Closes what is held now: 0, or the errno of the failed close. The owner holds nothing
  // afterwards even then, and the number is never closed again: Linux releases a descriptor
  // whatever close reports, so a retry could close one that another thread has opened meanwhile.
  // Holding nothing, it answers 0.
  [[nodiscard]] int close() noexcept {
    const int fd = release();
    if (fd < 0 || ::close(fd) == 0) {
      return 0;
    }
    return errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace zelvo::platform
