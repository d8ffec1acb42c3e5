#include "platform/spawn.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "platform/os_error.hpp"

namespace zelvo::platform {
namespace {

// The two functions below run in processes forked from a multi-threaded one: they may only
// make async-signal-safe calls and must not allocate (another thread may have held the
// allocator's lock at the time of the fork).

// Sends the reason for a failed start to the waiting launcher, then ends the process with the
// status a shell gives to a command it could not run.
[[noreturn]] void report_and_exit(int report_fd, int error) noexcept {
  const auto* bytes = reinterpret_cast<const char*>(&error);
  std::size_t left = sizeof error;
  while (left > 0) {
    const ssize_t written = write(report_fd, bytes, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  _exit(127);
}

// Turns the current process into `program`. Signal mask and ignored signals survive exec, so
// both are put back to what a freshly started program expects; no descriptor of the launcher
// (locks, sockets, logs) may outlive the exec. `report_fd` is close-on-exec: a successful exec
// closes it, which is how the launcher learns the program started.
[[noreturn]] void become_program(const char* program, char* const* argv, const char* working_dir,
                                 int report_fd) noexcept {
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the forked child runs one thread, this one.
  sigprocmask(SIG_SETMASK, &no_signals, nullptr);

  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGPIPE, &default_action, nullptr);

  // Kernels older than 5.11 reject the flag; the program then inherits what it would have
  // anyway, which is not worth refusing to start over.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  if (chdir(working_dir) != 0) {
    report_and_exit(report_fd, errno);
  }
  execv(program, argv);
  report_and_exit(report_fd, errno);
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                std::span<const std::string> arguments,
                                                const std::filesystem::path& working_dir) {
  // A relative program names a file from the launcher's current folder (as it does on
  // Windows), not from `working_dir`, which only takes effect in the started process.
  std::filesystem::path executable = program;
  if (!program.empty() && program.is_relative()) {
    std::error_code error;
    executable = std::filesystem::absolute(program, error);
    if (error) {
      return std::unexpected(os_error_text(error));
    }
  }

  // A NUL byte would silently cut a C string short and start something other than asked.
  if (holds_nul(executable.native()) || holds_nul(working_dir.native()) ||
      std::ranges::any_of(arguments, [](const std::string& argument) { return holds_nul(argument); })) {
    return std::unexpected(os_error_text(EINVAL));
  }

  // Everything the forked processes need is built here, before forking.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  int report_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  FileDescriptor report_read(report_pipe[0]);
  FileDescriptor report_write(report_pipe[1]);

  // Double fork: the intermediate process starts a new session, forks the program and exits at
  // once, so the program is re-parented away from the launcher: nothing of it is left for the
  // launcher to reap or to hold, and it keeps running when the launcher ends. Both children leave
  // only through _exit or exec, so no destructor runs in them.
  const pid_t intermediate = fork();
  if (intermediate < 0) {
    return std::unexpected(os_error_text(errno));
  }
  if (intermediate == 0) {
    report_read.reset();
    setsid();
    const pid_t started = fork();
    if (started < 0) {
      report_and_exit(report_write.get(), errno);
    }
    if (started > 0) {
      _exit(0);
    }
    become_program(executable.c_str(), argv.data(), working_dir.c_str(), report_write.get());
  }

  // The launcher's own write end must go, or the read below never sees the end of the pipe.
  report_write.reset();
  while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }

  // End of file without data: every write end is closed, the last one by a successful exec.
  int reported_error = 0;
  auto* bytes = reinterpret_cast<char*>(&reported_error);
  std::size_t received = 0;
  int read_error = 0;
  while (received < sizeof reported_error) {
    const ssize_t count = read(report_read.get(), bytes + received, sizeof reported_error - received);
    if (count > 0) {
      received += static_cast<std::size_t>(count);
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      read_error = errno;
      break;
    }
  }
  report_read.reset();

  if (read_error != 0) {
    return std::unexpected(os_error_text(read_error));
  }
  if (received == 0) {
    return {};
  }
  // A short report cannot come from the children, which write the number in one piece.
  return std::unexpected(os_error_text(received == sizeof reported_error ? reported_error : EIO));
}

}  // namespace zelvo::platform
