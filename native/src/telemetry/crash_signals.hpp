#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). Nothing may be sent over the network
// from a signal handler, so the handler writes a crash file with async-signal-safe calls only
// (open, write, read, rename, clock_gettime, prctl; getdents64, fstatat and unlinkat for the
// bound below), then hands the signal on to the action that was in place before it: a handler
// installed earlier runs as it asked to (with or without the signal's information), an ignored
// signal is ignored, and under the default action the process dies of the signal as it would have
// without the handler. The next start sends the file (the crash-reporting client) and removes it.
//
// The folder keeps the newest max_crash_files crash files: whoever writes one (the handler) or
// collects them (the client at start, before sending) removes the oldest past that number, so
// that a program crashing at every start while the service is out of reach fills no disk.
// Crash files are ordered by time: the seconds in their names, then when the file was written
// (the file system's modification time, finer than a second), then the process id; a ".crash"
// file whose name is not "<pid>-<seconds>" counts as older than any.
//
// A crash file, "<pid>-<seconds>.crash" (written as ".partial" and renamed once whole):
//   zelvo-crash 1
//   signal <number>
//   time <seconds since the epoch>
//   thread <the crashing thread's name>
//   release <release>
//   frames <count>
//   0x<return address>            <count> lines, innermost first
//   maps
//   <the process's /proc/self/maps, as it was>
namespace zelvo::telemetry {

// Installs the handlers for the whole process, writing into `folder` (created here when missing)
// with the release name `release`, and keeps the actions they replace to hand signals on to. The
// calling thread also gets an alternate signal stack, so that a stack overflow there is caught
// too, unless it has one already: that one stays. Call once, early, before other threads start.
// False when the folder cannot be made, and then no handler is installed.
bool install_fatal_signal_handlers(const std::filesystem::path& folder, std::string_view release);

// From now on the handlers write nothing: for a process that has reported its failure already
// and ends itself with abort().
void suppress_fatal_signal_reports() noexcept;

// A crash file as read back.
struct CrashFile {
  int signal = 0;
  std::int64_t time = 0;
  std::string thread;
  std::string release;
  std::vector<std::uintptr_t> frames;  // innermost first
  std::string maps;
};

std::expected<CrashFile, std::string> parse_crash_file(std::string_view text);

// How many crash files a folder keeps.
inline constexpr std::size_t max_crash_files = 20;

// The whole crash files in `folder`, oldest first by time; none when it does not exist.
std::vector<std::filesystem::path> pending_crash_files(const std::filesystem::path& folder);

// Removes the oldest crash files in `folder` past the newest `keep`; the ones left, oldest first
// by time. A file that cannot be removed is left out of the answer all the same.
std::vector<std::filesystem::path> remove_oldest_crash_files(const std::filesystem::path& folder,
                                                             std::size_t keep = max_crash_files);

// "SIGSEGV", "SIGBUS", ... ; "signal <n>" for another number.
std::string signal_name(int signal);

}  // namespace zelvo::telemetry
