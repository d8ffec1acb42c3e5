/*
 * Tests spawn_detached by starting a shell script that records its pid, physical working folder,
 * probe descriptor state, blocked and ignored signal masks and arguments. The script then waits
 * for a release file. The fixture installs the script in a temporary folder, waits for the record,
 * and writes the release so the script ends before the folder is removed. Parent, session and this
 * process's children are read from /proc. The tests check exact arguments, detachment, the working
 * folder, that no descriptor or signal state leaks, and the error text when starting fails.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using zelvo::test::read_file;
using zelvo::test::ScopedEnv;
using zelvo::test::TempDir;
using zelvo::test::write_file;

// Records what it was started with next to itself ("record", published whole by a rename),
// then holds until the test creates "release" (at most 10 s) and leaves "finished" behind.
constexpr std::string_view kRecorderScript = R"sh(#!/bin/sh
here=$(dirname -- "$0")
fd_open=no
if [ -n "${ZELVO_PROBE_FD-}" ] && [ -e "/proc/$$/fd/$ZELVO_PROBE_FD" ]; then fd_open=yes; fi
{
  printf 'pid=%s\n' "$$"
  printf 'cwd=%s\n' "$(pwd -P)"
  printf 'probe_fd=%s\n' "${ZELVO_PROBE_FD-}"
  printf 'fd_open=%s\n' "$fd_open"
  printf 'blocked=%s\n' "$(sed -n 's/^SigBlk:[[:space:]]*//p' "/proc/$$/status")"
  printf 'ignored=%s\n' "$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$$/status")"
  printf 'argc=%s\n' "$#"
  for argument in "$@"; do printf '%s\n' "$argument"; done
} > "$here/record.partial"
mv -- "$here/record.partial" "$here/record"
i=0
while [ ! -e "$here/release" ] && [ "$i" -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
: > "$here/finished"
)sh";

// Fields hold the key=value lines up to argc; arguments hold the next argc lines exactly, so an
// argument containing "=" is never split.
struct Record {
  std::map<std::string, std::string> fields;
  std::vector<std::string> arguments;
};

// Polls every 10 ms for up to 10 s and returns false on timeout.
bool eventually_exists(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Record parse_record(const std::string& text) {
  Record record;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    // Without "=", find returns npos, so the key is the whole line, and npos + 1 wraps to 0,
    // making the value the whole line too.
    record.fields[line.substr(0, equals)] = line.substr(equals + 1);
    // Stops here because the argument lines that follow may contain "=".
    if (line.starts_with("argc=")) break;
  }
  // at() throws if the record has no argc line.
  const int count = std::stoi(record.fields.at("argc"));
  for (int i = 0; i < count && std::getline(lines, line); ++i) record.arguments.push_back(line);
  return record;
}

bool signal_in_mask(const std::string& hex_mask, int signal) {
  // SigBlk and SigIgn are hexadecimal masks with bit signal-1 set for each signal: SIGPIPE, 13, is
  // bit 12, or 0x1000.
  return ((std::stoull(hex_mask, nullptr, 16) >> (signal - 1)) & 1U) != 0;
}

struct ProcessStat {
  pid_t parent = 0;
  pid_t session = 0;
};

ProcessStat stat_of(pid_t pid) {
  const std::string text = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  // "pid (command) state parent group session ...": the command may hold blanks and ")".
  std::istringstream rest(text.substr(text.rfind(')') + 1));
  char state = 0;
  ProcessStat stat;
  pid_t group = 0;
  // The state and group are read only to step past them to the parent and session.
  rest >> state >> stat.parent >> group >> stat.session;
  return stat;
}

std::set<pid_t> children_of_this_process() {
  std::set<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Skips entries of /proc that are not all digits, since only those name processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (stat_of(pid).parent == getpid()) children.insert(pid);
  }
  return children;
}

class SpawnTest : public testing::Test {
 protected:
  // The recorder script in `folder`, executable.
  fs::path install_recorder(const fs::path& folder) {
    const fs::path script = folder / "recorder.sh";
    write_file(script, kRecorderScript);
    // owner_all sets read, write and execute for the owner and replaces the permissions that were
    // there before.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  // Waits for the recorder in `folder` to have written its record, and reads it.
  Record record_in(const fs::path& folder) {
    EXPECT_TRUE(eventually_exists(folder / "record")) << "the program never ran";
    return parse_record(read_file(folder / "record"));
  }

  // Lets the recorder in `folder` end and waits for it, so nothing outlives the test's folder.
  void release(const fs::path& folder) {
    write_file(folder / "release", "");
    // Waiting for "finished" keeps the script from outliving its folder.
    EXPECT_TRUE(eventually_exists(folder / "finished"));
  }

  // A fresh temporary folder for each test.
  TempDir temp_;
};

TEST_F(SpawnTest, StartsTheProgramWithExactArgumentsAndFolderAndDoesNotWaitForIt) {
  struct Case {
    std::string folder;
    std::vector<std::string> arguments;
  };
  // The arguments include an empty one, quotes, "$HOME", "*", shell operators, percent signs, a
  // caret and a backslash. Each must arrive unchanged, so nothing expands or splits them on the
  // way.
  const std::vector<Case> cases = {
      {"plain",
       {"--mode", "two words", "", "--name=\"quoted\"", "'single'", "$HOME", "*", "a&b|c;d>e", "100%",
        "%PATH%", "^caret", "back\\slash", "-"}},
      {"odd & ^ %PATH% \"quoted\" 'apostrophe' name", {"a & b", "^%\""}},
      {"no arguments", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.folder);
    const fs::path folder = temp_ / test.folder;
    // A working folder whose name holds a blank and "&".
    const fs::path working_dir = folder / "work & dir";
    fs::create_directories(working_dir);
    const fs::path program = install_recorder(folder);
    // Taken just before spawning, so any child the spawn leaves behind shows as a difference.
    const std::set<pid_t> children_before = children_of_this_process();

    const auto started = spawn_detached(program, test.arguments, working_dir);

    ASSERT_TRUE(started.has_value()) << started.error();
    // The program cannot finish before the release below: spawning did not wait for it.
    EXPECT_FALSE(fs::exists(folder / "finished"));
    // Nothing started is left to this process, not even as a zombie to reap.
    EXPECT_EQ(children_of_this_process(), children_before);

    const Record record = record_in(folder);
    EXPECT_EQ(record.arguments, test.arguments);
    // Compared canonically because the script prints pwd -P, the physical path.
    EXPECT_EQ(record.fields.at("cwd"), fs::canonical(working_dir).string());

    const pid_t pid = std::stoi(record.fields.at("pid"));
    const pid_t waited = waitpid(pid, nullptr, WNOHANG);
    // errno is saved at once, before the assertions can change it.
    const int wait_error = errno;
    EXPECT_EQ(waited, -1);
    // ECHILD from waitpid means the program is not a child of this process.
    EXPECT_EQ(wait_error, ECHILD);
    const ProcessStat stat = stat_of(pid);
    EXPECT_NE(stat.parent, getpid());
    // A different parent and a different session from this process.
    EXPECT_NE(stat.session, getsid(0));

    release(folder);
  }
}

TEST_F(SpawnTest, ProgramGetsTheEnvironmentButNeitherDescriptorsNorSignalStateOfTheLauncher) {
  // Above the descriptors a shell uses for itself; F_DUPFD leaves close-on-exec off.
  const int opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // F_DUPFD gives the lowest free number from 100 up; the duplicate is left open, so only the
  // spawner can keep it from reaching the program.
  const int leaked = fcntl(opened, F_DUPFD, 100);
  close(opened);
  ASSERT_GE(leaked, 100);
  // Passing the number through the environment also shows that the environment reaches the
  // program, since probe_fd must come back.
  ScopedEnv probe("ZELVO_PROBE_FD", std::to_string(leaked).c_str());
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  // Blocks SIGUSR1 and ignores SIGPIPE in this thread before spawning; both must come back unset
  // in the program's masks.
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe_action = {};
  sigaction(SIGPIPE, &ignore, &old_pipe_action);

  const fs::path program = install_recorder(temp_.path());
  const auto started = spawn_detached(program, {}, temp_.path());

  // Restored before any ASSERT, so a failure cannot leave the masks or the descriptor changed for
  // later tests.
  sigaction(SIGPIPE, &old_pipe_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  close(leaked);
  ASSERT_TRUE(started.has_value()) << started.error();
  const Record record = record_in(temp_.path());
  EXPECT_EQ(record.fields.at("probe_fd"), std::to_string(leaked));
  EXPECT_EQ(record.fields.at("fd_open"), "no");
  EXPECT_FALSE(signal_in_mask(record.fields.at("blocked"), SIGUSR1));
  EXPECT_FALSE(signal_in_mask(record.fields.at("ignored"), SIGPIPE));
  release(temp_.path());
}

TEST_F(SpawnTest, RelativeProgramIsFoundFromTheCurrentFolderNotTheWorkingFolder) {
  install_recorder(temp_ / "bin");
  const fs::path working_dir = temp_ / "elsewhere";
  fs::create_directories(working_dir);
  const fs::path previous = fs::current_path();
  // Changes the current folder so that "bin/recorder.sh" resolves from temp_; the working folder
  // has no bin, so success shows the path was resolved from here.
  fs::current_path(temp_.path());

  const auto started = spawn_detached("bin/recorder.sh", {}, working_dir);

  // Restored before the ASSERT, so a failure does not leave later tests in the wrong folder.
  fs::current_path(previous);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(record_in(temp_ / "bin").fields.at("cwd"), fs::canonical(working_dir).string());
  release(temp_ / "bin");
}

TEST_F(SpawnTest, ReportsWhyTheProgramCouldNotStart) {
  const fs::path recorder = install_recorder(temp_ / "runnable");
  write_file(temp_ / "plain.txt", "#!/bin/sh\n");
  // Readable and writable but not executable, so starting it fails with EACCES, 13.
  fs::permissions(temp_ / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string name;
    fs::path program;
    std::vector<std::string> arguments;
    fs::path working_dir;
    std::string error_suffix;
  };
  // Each case expects only the "(os error N)" ending: ENOENT for a missing program or folder,
  // EACCES, and EINVAL for a NUL inside an argument.
  const std::vector<Case> cases = {
      {"missing program", temp_ / "absent", {}, temp_.path(), "(os error 2)"},
      {"file without execute permission", temp_ / "plain.txt", {}, temp_.path(), "(os error 13)"},
      {"missing working folder", recorder, {}, temp_ / "absent", "(os error 2)"},
      {"argument holding a NUL byte", recorder, {std::string("a\0b", 3)}, temp_.path(), "(os error 22)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto started = spawn_detached(test.program, test.arguments, test.working_dir);
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().ends_with(test.error_suffix)) << started.error();
  }
  // No record means the recorder never ran, even in the cases where it was the program named.
  EXPECT_FALSE(fs::exists(temp_ / "runnable" / "record"));
}

}  // namespace
}  // namespace zelvo::platform
