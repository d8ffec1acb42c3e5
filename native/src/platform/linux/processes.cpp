#include "platform/processes.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/file_descriptor.hpp"
#include "platform/handle.hpp"

// Everything is read from /proc, once every few seconds: each file is small and read with plain
// system calls into buffers on the stack; only the names themselves are allocated.
namespace zelvo::platform {
namespace {

using Directory = Handle<DIR, closedir>;

// Fills `buffer` from `fd` as far as the file goes: the number of bytes read, or nothing when a
// read fails (the process ended while it was read, say).
std::optional<std::size_t> read_up_to(int fd, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t count = read(fd, buffer + filled, size - filled);
    if (count == 0) {
      break;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

void add_once(std::vector<std::string>& names, std::size_t first_of_process, std::string_view name) {
  if (name.empty()) {
    return;
  }
  const auto own = names.begin() + static_cast<std::ptrdiff_t>(first_of_process);
  if (std::find(own, names.end(), name) == names.end()) {
    names.emplace_back(name);
  }
}

struct Status {
  std::string_view short_name;  // points into the caller's buffer
  bool running = false;
};

// From "stat": "<pid> (<short name>) <state> ...". The short name may itself hold blanks and
// parentheses, but everything after it is numbers, so the last ")" closes it.
std::optional<Status> read_status(int process_dir, char* buffer, std::size_t size) {
  const FileDescriptor file(openat(process_dir, "stat", O_RDONLY | O_CLOEXEC));
  if (!file) {
    return std::nullopt;
  }
  const auto length = read_up_to(file.get(), buffer, size);
  if (!length) {
    return std::nullopt;
  }
  const std::string_view text(buffer, *length);
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 >= text.size()) {
    return std::nullopt;
  }
  const char state = text[close + 2];
  // Z: ended, waiting to be reaped; X: being removed.
  return Status{text.substr(open + 1, close - open - 1), state != 'Z' && state != 'X'};
}

// The file name of the executable, when the link to it can be read (not for another user's
// processes, nor for kernel threads).
std::string_view executable_name(int process_dir, char* buffer, std::size_t size) {
  const ssize_t length = readlinkat(process_dir, "exe", buffer, size);
  if (length <= 0 || static_cast<std::size_t>(length) >= size) {
    return {};  // unreadable, or possibly cut short
  }
  std::string_view target(buffer, static_cast<std::size_t>(length));
  // Appended when the file was removed or replaced after the program started (an update).
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) {
    target.remove_suffix(kDeleted.size());
  }
  const std::size_t slash = target.rfind('/');
  return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

// The last "/"- or "\\"-separated segment of the first command-line item. That item nearly always
// fits in one buffer; a longer one is followed chunk by chunk, keeping only its current last
// segment.
std::string first_argument_name(int process_dir) {
  const FileDescriptor file(openat(process_dir, "cmdline", O_RDONLY | O_CLOEXEC));
  if (!file) {
    return {};
  }
  std::string segment;
  char buffer[4096];
  for (;;) {
    const auto length = read_up_to(file.get(), buffer, sizeof buffer);
    if (!length) {
      return {};
    }
    std::string_view chunk(buffer, *length);
    const std::size_t end = chunk.find('\0');
    chunk = chunk.substr(0, end);
    const std::size_t separator = chunk.find_last_of("/\\");
    if (separator == std::string_view::npos) {
      segment.append(chunk);
    } else {
      segment.assign(chunk.substr(separator + 1));
    }
    if (end != std::string_view::npos || *length < sizeof buffer) {
      return segment;
    }
  }
}

// Appends the names of the process whose /proc folder `process_dir` holds open. Every file is
// read through that descriptor, so all of them describe the same process even if its number is
// given to a new one meanwhile (reads of an ended process then fail instead).
void add_names_of(int process_dir, std::vector<std::string>& names) {
  char status_buffer[512];
  const auto status = read_status(process_dir, status_buffer, sizeof status_buffer);
  if (!status || !status->running) {
    return;
  }
  const std::size_t first = names.size();
  char link_buffer[PATH_MAX];
  add_once(names, first, executable_name(process_dir, link_buffer, sizeof link_buffer));
  add_once(names, first, first_argument_name(process_dir));
  add_once(names, first, status->short_name);
}

// -1 when `proc_dir` is no descriptor (dirfd() can fail) or the process has gone.
int open_process_dir(int proc_dir, const char* pid_text) {
  if (proc_dir < 0) {
    return -1;
  }
  return openat(proc_dir, pid_text, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool is_pid_text(const char* text) {
  if (*text == '\0') {
    return false;
  }
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> running_program_names() {
  std::vector<std::string> names;
  const Directory proc(opendir("/proc"));
  if (!proc) {
    return names;
  }
  names.reserve(1024);
  while (const dirent* entry = readdir(proc.get())) {
    if (!is_pid_text(entry->d_name)) {
      continue;
    }
    const FileDescriptor process_dir(open_process_dir(dirfd(proc.get()), entry->d_name));
    if (process_dir) {
      add_names_of(process_dir.get(), names);
    }
  }
  return names;
}

std::vector<std::string> program_names_of(int pid) {
  std::vector<std::string> names;
  if (pid <= 0) {
    return names;
  }
  const std::string pid_text = std::to_string(pid);
  const FileDescriptor proc(open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!proc) {
    return names;
  }
  const FileDescriptor process_dir(open_process_dir(proc.get(), pid_text.c_str()));
  if (process_dir) {
    add_names_of(process_dir.get(), names);
  }
  return names;
}

}  // namespace zelvo::platform
