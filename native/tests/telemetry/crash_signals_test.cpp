#include "telemetry/crash_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/crash_files.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::telemetry {
namespace {

// Handlers that a program may have installed before ours; each says so on stderr and ends the
// child with a code of its own.
void plain_handler(int) {
  constexpr std::string_view said = "plain handler ran\n";
  (void)::write(STDERR_FILENO, said.data(), said.size());
  _exit(3);
}

void informed_handler(int signal_number, siginfo_t* info, void*) {
  constexpr std::string_view said = "informed handler ran\n";
  (void)::write(STDERR_FILENO, said.data(), said.size());
  _exit(info != nullptr && info->si_signo == signal_number ? 4 : 5);
}

// A process with a handler of its own for SIGSEGV installs ours after it: raising the signal
// writes the crash file, then hands the signal to the earlier action.
TEST(FatalSignalHandler, HandsTheSignalOnToTheActionInstalledBeforeIt) {
  // Forked without a new program, as the crash test of the reporting client is: each child is
  // forked before any thread starts in this test.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    std::string_view name;
    std::function<void(struct sigaction&)> earlier;
    ::testing::ExitedWithCode exit;
    std::string_view said;
  };
  const Case cases[] = {
      {"a plain handler", [](struct sigaction& action) { action.sa_handler = plain_handler; },
       ::testing::ExitedWithCode(3), "plain handler ran"},
      {"a handler with the signal's information",
       [](struct sigaction& action) {
         action.sa_sigaction = informed_handler;
         action.sa_flags = SA_SIGINFO;
       },
       ::testing::ExitedWithCode(4), "informed handler ran"},
      // An ignored signal is ignored still: raise() returns and the child ends by itself.
      {"the signal ignored", [](struct sigaction& action) { action.sa_handler = SIG_IGN; },
       ::testing::ExitedWithCode(6), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto crashes = dir / "crash-reports";
    EXPECT_EXIT(
        {
          struct sigaction earlier {};
          sigemptyset(&earlier.sa_mask);
          c.earlier(earlier);
          sigaction(SIGSEGV, &earlier, nullptr);
          install_fatal_signal_handlers(crashes, "zelvo-launcher@0.12.0");
          std::raise(SIGSEGV);
          _exit(6);
        },
        c.exit, std::string(c.said));
    EXPECT_EQ(pending_crash_files(crashes).size(), 1u);
  }
  // Without an earlier handler the default action ends the process, as without ours.
  test::TempDir dir;
  EXPECT_EXIT(
      {
        struct sigaction earlier {};
        sigemptyset(&earlier.sa_mask);
        earlier.sa_handler = SIG_DFL;
        sigaction(SIGSEGV, &earlier, nullptr);
        install_fatal_signal_handlers(dir / "crash-reports", "zelvo-launcher@0.12.0");
        std::raise(SIGSEGV);
        _exit(6);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(pending_crash_files(dir / "crash-reports").size(), 1u);
}

// An alternate signal stack larger than the handler's own.
using Stack = std::array<char, 128 * 1024>;

// An alternate signal stack that the thread has already stays; without one, ours is set.
TEST(FatalSignalHandler, KeepsAnAlternateStackThatIsSetAlready) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  EXPECT_EXIT(
      {
        static Stack own{};
        stack_t stack{};
        stack.ss_sp = own.data();
        stack.ss_size = own.size();
        sigaltstack(&stack, nullptr);
        install_fatal_signal_handlers(dir / "kept", "r");
        stack_t current{};
        sigaltstack(nullptr, &current);
        _exit(current.ss_sp == own.data() && current.ss_size == own.size() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
        install_fatal_signal_handlers(dir / "ours", "r");
        stack_t current{};
        sigaltstack(nullptr, &current);
        _exit((current.ss_flags & SS_DISABLE) == 0 && current.ss_sp != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::vector<std::string> names_of(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& file : files) {
    names.push_back(file.filename().string());
  }
  return names;
}

TEST(CrashFiles, AreListedByTime) {
  test::TempDir dir;
  const auto names = test::write_crash_files(dir.path());
  test::write_file(dir / "9-5.crash.partial", "");
  EXPECT_EQ(names_of(pending_crash_files(dir.path())), names);
}

// The handler that writes a crash file keeps the folder to the newest 20: its own and the 19 newest
// before it.
TEST(CrashFiles, TheHandlerKeepsTheNewestTwenty) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  const auto names = test::write_crash_files(dir.path());
  EXPECT_EXIT(
      {
        // Nothing handles the signal before ours (a sanitizer's handler would exit instead).
        std::signal(SIGSEGV, SIG_DFL);
        install_fatal_signal_handlers(dir.path(), "zelvo-launcher@0.12.0");
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const auto left = names_of(pending_crash_files(dir.path()));
  ASSERT_EQ(left.size(), 20u);
  EXPECT_EQ(std::vector(left.begin(), left.end() - 1), std::vector(names.end() - 19, names.end()));
  EXPECT_TRUE(std::ranges::find(names, left.back()) == names.end()) << left.back();
}

TEST(CrashFile, RefusesTextsThatAreNotOne) {
  EXPECT_TRUE(
      parse_crash_file("zelvo-crash 1\nsignal 11\ntime 5\nthread main\nrelease r\nframes 1\n0x10\nmaps\n"));
  for (std::string_view bad :
       {"", "zelvo-crash 2\n", "zelvo-crash 1\nsignal x\n",
        "zelvo-crash 1\nsignal 11\ntime 5\nthread t\nrelease r\nframes 2\n0x10\nmaps\n",
        "zelvo-crash 1\nsignal 11\ntime 5\nthread t\nrelease r\nframes 1\n0x10\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_crash_file(bad));
  }
}

}  // namespace
}  // namespace zelvo::telemetry
