#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace zelvo::bench {

// Sends one of the process's standard streams to /dev/null while it lives, so that the log and
// diagnostic lines of the code under measurement do not drown the benchmark's report.
class Silenced {
 public:
  explicit Silenced(int fd) : fd_(fd) {
    std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
    saved_ = ::dup(fd);
    const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device >= 0) {
      ::dup2(null_device, fd);
      ::close(null_device);
    }
  }
  ~Silenced() {
    std::fflush(fd_ == STDOUT_FILENO ? stdout : stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
    }
  }
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

  // A stream onto where the silenced stream went before, for the benchmark's own report.
  std::ofstream original() const { return std::ofstream(fmt::format("/dev/fd/{}", saved_)); }

 private:
  int fd_;
  int saved_ = -1;
};

}  // namespace zelvo::bench
