#include "telemetry/crash_signals.hpp"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace zelvo::telemetry {

namespace {

constexpr std::array fatal_signals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t max_frames = 128;

// Everything the handler reads is prepared here before it is installed: it allocates nothing.
struct HandlerState {
  std::array<char, 3072> folder{};  // with a trailing "/"
  std::array<char, 256> release{};
  std::array<void*, max_frames> frames{};
  // The action of each of fatal_signals before ours, in the same order.
  std::array<struct sigaction, fatal_signals.size()> previous{};
  // The folder's entries as getdents64 reads them.
  alignas(dirent64) std::array<char, 8192> entries{};
};
HandlerState state;
std::atomic<bool> suppressed{false};
std::atomic<bool> handling{false};

// A small text being put together in a fixed buffer.
class Line {
 public:
  Line& text(const char* value) {
    while (*value != '\0' && length_ < buffer_.size()) {
      buffer_[length_++] = *value++;
    }
    return *this;
  }
  Line& number(std::uint64_t value, int base = 10) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size() - 1, value, base);
    *result.ptr = '\0';
    return text(digits.data());
  }
  const char* c_str() {
    buffer_[std::min(length_, buffer_.size() - 1)] = '\0';
    return buffer_.data();
  }
  std::size_t size() const { return length_; }
  void write_to(int fd) const {
    std::size_t written = 0;
    while (written < length_) {
      const ssize_t n = ::write(fd, buffer_.data() + written, length_ - written);
      if (n <= 0) {
        return;
      }
      written += static_cast<std::size_t>(n);
    }
  }

 private:
  std::array<char, 3328> buffer_{};
  std::size_t length_ = 0;
};

void copy_maps(int fd) {
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) {
    return;
  }
  std::array<char, 4096> block{};
  for (;;) {
    const ssize_t n = ::read(maps, block.data(), block.size());
    if (n <= 0) {
      break;
    }
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(fd, block.data() + written, static_cast<std::size_t>(n) - written);
      if (w <= 0) {
        ::close(maps);
        return;
      }
      written += static_cast<std::size_t>(w);
    }
  }
  ::close(maps);
}

template <class Number>
bool read_number(std::string_view text, Number& value, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Where a crash file stands in time (crash_signals.hpp gives the order). Read without allocating,
// for the signal handler too.
struct Age {
  std::int64_t seconds = -1;
  std::int64_t written_ns = 0;
  std::uint64_t pid = 0;

  auto operator<=>(const Age&) const = default;
};

Age age_of(std::string_view name, const struct stat& status) {
  Age age;
  age.written_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  constexpr std::string_view suffix = ".crash";
  if (!name.ends_with(suffix)) {
    return age;
  }
  name.remove_suffix(suffix.size());
  const auto dash = name.find('-');
  std::uint64_t pid = 0;
  std::int64_t seconds = 0;
  if (dash == std::string_view::npos || !read_number(name.substr(0, dash), pid) ||
      !read_number(name.substr(dash + 1), seconds) || seconds < 0) {
    return age;
  }
  age.seconds = seconds;
  age.pid = pid;
  return age;
}

// Removes the oldest crash files of the handler's folder past the newest max_crash_files, one at a
// time: the folder holds no more than one past the bound unless something else fills it.
void remove_oldest_in_handler() {
  const int folder = ::open(state.folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return;
  }
  for (;;) {
    if (::lseek(folder, 0, SEEK_SET) != 0) {
      break;
    }
    std::size_t count = 0;
    Age oldest_age;
    std::array<char, sizeof(dirent64::d_name)> oldest{};
    for (;;) {
      const ssize_t read = getdents64(folder, state.entries.data(), state.entries.size());
      if (read <= 0) {
        break;
      }
      for (std::size_t at = 0; at < static_cast<std::size_t>(read);) {
        // The kernel lays the entries out aligned for dirent64, each `d_reclen` long.
        const auto* entry = reinterpret_cast<const dirent64*>(state.entries.data() + at);
        at += entry->d_reclen;
        const std::string_view name(entry->d_name);
        struct stat status {};
        if (!name.ends_with(".crash") || ::fstatat(folder, entry->d_name, &status, 0) != 0 ||
            !S_ISREG(status.st_mode)) {
          continue;
        }
        const Age age = age_of(name, status);
        if (count++ == 0 || age < oldest_age) {
          oldest_age = age;
          std::fill(oldest.begin(), oldest.end(), '\0');
          std::copy(name.begin(), name.end(), oldest.begin());
        }
      }
    }
    if (count <= max_crash_files || ::unlinkat(folder, oldest.data(), 0) != 0) {
      break;
    }
  }
  ::close(folder);
}

void write_crash_file(int signal_number) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  Line partial;
  partial.text(state.folder.data()).number(static_cast<std::uint64_t>(getpid())).text("-");
  partial.number(static_cast<std::uint64_t>(now.tv_sec)).text(".crash.partial");
  Line whole;
  whole.text(state.folder.data()).number(static_cast<std::uint64_t>(getpid())).text("-");
  whole.number(static_cast<std::uint64_t>(now.tv_sec)).text(".crash");

  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  std::array<char, 17> thread{};
  prctl(PR_GET_NAME, thread.data(), 0, 0, 0);
  // backtrace() was called once when the handler was installed, so its unwinder is loaded and it
  // allocates nothing here.
  const int count = backtrace(state.frames.data(), static_cast<int>(state.frames.size()));
  Line head;
  head.text("zelvo-crash 1\nsignal ").number(static_cast<std::uint64_t>(signal_number));
  head.text("\ntime ").number(static_cast<std::uint64_t>(now.tv_sec));
  head.text("\nthread ").text(thread.data()).text("\nrelease ").text(state.release.data());
  head.text("\nframes ").number(static_cast<std::uint64_t>(std::max(count, 0))).text("\n");
  head.write_to(fd);
  for (int i = 0; i < count; ++i) {
    Line frame;
    frame.text("0x").number(reinterpret_cast<std::uintptr_t>(state.frames[static_cast<std::size_t>(i)]), 16);
    frame.text("\n").write_to(fd);
  }
  Line maps;
  maps.text("maps\n").write_to(fd);
  copy_maps(fd);
  ::close(fd);
  if (::rename(partial.c_str(), whole.c_str()) == 0) {
    remove_oldest_in_handler();
  }
}

// Hands the signal on to the action that was in place before ours, which is also put back for the
// signal: a default action is raised again (delivered once this returns, as the signal is blocked
// while its handler runs), so the process dies of it as without our handler; an ignored signal
// returns; a handler is called as it asked to be, with or without the signal's information.
void chain(int signal_number, siginfo_t* info, void* context) {
  const auto at = std::ranges::find(fatal_signals, signal_number);
  struct sigaction previous {};
  previous.sa_handler = SIG_DFL;
  sigemptyset(&previous.sa_mask);
  if (at != fatal_signals.end()) {
    previous = state.previous[static_cast<std::size_t>(at - fatal_signals.begin())];
  }
  sigaction(signal_number, &previous, nullptr);
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    raise(signal_number);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
  }
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  if (!suppressed.load() && !handling.exchange(true)) {
    write_crash_file(signal_number);
  }
  chain(signal_number, info, context);
}

template <std::size_t size>
bool copy_text(std::string_view text, std::array<char, size>& into) {
  if (text.size() >= size) {
    return false;
  }
  std::fill(into.begin(), into.end(), '\0');
  std::copy(text.begin(), text.end(), into.begin());
  return true;
}

std::string_view next_line(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

}  // namespace

bool install_fatal_signal_handlers(const std::filesystem::path& folder, std::string_view release) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !copy_text(folder.string() + "/", state.folder) || !copy_text(release, state.release)) {
    return false;
  }
  // Loads the unwinder now: the first backtrace() in a process may allocate.
  std::array<void*, 4> warm_up{};
  backtrace(warm_up.data(), static_cast<int>(warm_up.size()));

  // A stack that the program (or a library) has set already stays: it may be larger, and its owner
  // may rely on it.
  static std::array<char, 64 * 1024> alternate_stack{};
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t stack{};
    stack.ss_sp = alternate_stack.data();
    stack.ss_size = alternate_stack.size();
    sigaltstack(&stack, nullptr);
  }

  for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(fatal_signals[i], &action, &previous);
    // Installed again, ours is no action to hand on to: the one before it stays.
    if ((previous.sa_flags & SA_SIGINFO) == 0 || previous.sa_sigaction != on_fatal_signal) {
      state.previous[i] = previous;
    }
  }
  return true;
}

void suppress_fatal_signal_reports() noexcept {
  suppressed.store(true);
}

std::expected<CrashFile, std::string> parse_crash_file(std::string_view text) {
  const auto fail = [](std::string_view what) {
    return std::unexpected(std::string("crash file: ") + std::string(what));
  };
  if (next_line(text) != "zelvo-crash 1") {
    return fail("unknown format");
  }
  CrashFile file;
  const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
    const std::string_view line = next_line(text);
    if (!line.starts_with(name) || line.size() < name.size() + 1 || line[name.size()] != ' ') {
      return std::nullopt;
    }
    return line.substr(name.size() + 1);
  };
  std::size_t frames = 0;
  auto signal_text = field("signal");
  auto time_text = field("time");
  if (!signal_text || !read_number(*signal_text, file.signal) || !time_text ||
      !read_number(*time_text, file.time)) {
    return fail("no signal or time");
  }
  auto thread = field("thread");
  auto release = field("release");
  auto frames_text = field("frames");
  if (!thread || !release || !frames_text || !read_number(*frames_text, frames) || frames > max_frames) {
    return fail("no thread, release or frame count");
  }
  file.thread = std::string(*thread);
  file.release = std::string(*release);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::string_view line = next_line(text);
    std::uintptr_t address = 0;
    if (!line.starts_with("0x") || !read_number(line.substr(2), address, 16)) {
      return fail("a frame is not an address");
    }
    file.frames.push_back(address);
  }
  if (next_line(text) != "maps") {
    return fail("no maps");
  }
  file.maps = std::string(text);
  return file;
}

std::vector<std::filesystem::path> pending_crash_files(const std::filesystem::path& folder) {
  std::vector<std::pair<Age, std::filesystem::path>> files;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    struct stat status {};
    if (entry->path().extension() == ".crash" && ::stat(entry->path().c_str(), &status) == 0 &&
        S_ISREG(status.st_mode)) {
      files.emplace_back(age_of(entry->path().filename().native(), status), entry->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::filesystem::path> paths;
  paths.reserve(files.size());
  for (auto& [age, path] : files) {
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::filesystem::path> remove_oldest_crash_files(const std::filesystem::path& folder,
                                                             std::size_t keep) {
  auto files = pending_crash_files(folder);
  if (files.size() <= keep) {
    return files;
  }
  const auto past = files.begin() + static_cast<std::ptrdiff_t>(files.size() - keep);
  for (auto file = files.begin(); file != past; ++file) {
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
  }
  files.erase(files.begin(), past);
  return files;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace zelvo::telemetry
