#include "core/running.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace zelvo::core {
namespace {

namespace fs = std::filesystem;
using platform::program_names_of;
using platform::running_program_names;
using testing::Contains;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;
using zelvo::test::TempDir;

// A running process of `program` with exactly `argv`, argv[0] included. The program is a copy of
// `yes`: it writes its arguments to a pipe that nobody reads until the pipe is full, then waits
// on it, so it stays alive whatever its arguments are. Killed and reaped when the object goes.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& argv) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
      error_ = platform::os_error_text(errno);
      return;
    }
    output_ = output[0];
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
      arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (result != 0) {
      error_ = platform::os_error_text(result);
      return;
    }
    pid_ = pid;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (output_ >= 0) {
      close(output_);
    }
  }

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;  // held open: the child blocks on a full pipe instead of dying of SIGPIPE
  std::string error_;
};

// The names of `pid` once `done` holds for them, else the last ones read after 10 s.
template <class Predicate>
std::vector<std::string> names_once(pid_t pid, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> names = program_names_of(pid);
  while (!done(names) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    names = program_names_of(pid);
  }
  return names;
}

// A process's command line becomes readable only a moment after the program that started it has
// been released: names are looked at once the one a test relies on is there.
std::vector<std::string> names_holding(pid_t pid, const std::string& name) {
  return names_once(pid, [&](const std::vector<std::string>& names) {
    return std::ranges::find(names, name) != names.end();
  });
}

class RunningTest : public testing::Test {
 protected:
  // A copy of `yes` named `file_name`, in a folder of the test's own.
  fs::path install(const std::string& file_name) {
    const fs::path program = temp_ / "bin" / file_name;
    fs::create_directories(program.parent_path());
    fs::copy_file("/usr/bin/yes", program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  TempDir temp_;
};

TEST_F(RunningTest, ProcessIsNamedByItsExecutableItsFirstArgumentAndItsShortName) {
  struct Case {
    std::string description;
    std::string file_name;          // of the executable
    std::vector<std::string> argv;  // argv[0] empty: the executable's path
    std::vector<std::string> names;
    bool removed_after_start = false;
  };
  const std::string kLoader = "wine64-preloader";  // 16 bytes: "wine64-preloade" as the short name
  const std::vector<Case> cases = {
      {"short name equal to the file name", "zelvo-mod.exe", {""}, {"zelvo-mod.exe"}},
      {"file name longer than the short name",
       "h1_mp64_ship.exe",
       {"stub"},
       {"h1_mp64_ship.exe", "stub", "h1_mp64_ship.ex"}},
      {"capitals kept", "ZELVO-MOD.EXE", {""}, {"ZELVO-MOD.EXE"}},
      {"longer name", "zelvo-mod.exe.bak", {""}, {"zelvo-mod.exe.bak", "zelvo-mod.exe.b"}},
      {"executable removed while running", "zelvo-mod.exe", {"stub"}, {"zelvo-mod.exe", "stub"}, true},
      {"Windows path in argv[0]",
       kLoader,
       {"Z:\\games\\MWR\\h1_mp64_ship.exe"},
       {kLoader, "h1_mp64_ship.exe", "wine64-preloade"}},
      {"Windows path with blanks",
       kLoader,
       {"C:\\Program Files\\Zelvo\\zelvo-mod.exe"},
       {kLoader, "zelvo-mod.exe", "wine64-preloade"}},
      {"mixed separators",
       kLoader,
       {"Z:/games\\MWR/zelvo-mod.exe"},
       {kLoader, "zelvo-mod.exe", "wine64-preloade"}},
      {"Unix path",
       kLoader,
       {"/home/player/MWR/h1_mp64_ship.exe"},
       {kLoader, "h1_mp64_ship.exe", "wine64-preloade"}},
      {"relative path", kLoader, {"./zelvo-mod.exe"}, {kLoader, "zelvo-mod.exe", "wine64-preloade"}},
      {"argv[0] longer than one read, its last segment across the boundary",
       kLoader,
       {"Z:\\" + std::string(4090, 'd') + "\\zelvo-mod.exe"},
       {kLoader, "zelvo-mod.exe", "wine64-preloade"}},
      {"argv[0] ending in a separator", kLoader, {"Z:\\games\\"}, {kLoader, "wine64-preloade"}},
      {"program path only in a later argument",
       kLoader,
       {"proton", "Z:\\games\\MWR\\h1_mp64_ship.exe", "/games/MWR/zelvo-mod.exe"},
       {kLoader, "proton", "wine64-preloade"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    const fs::path program = install(test.file_name);
    std::vector<std::string> argv = test.argv;
    if (argv[0].empty()) {
      argv[0] = program.string();
    }
    const Child child(program, argv);
    ASSERT_TRUE(child.started()) << child.error();
    if (test.removed_after_start) {
      fs::remove(program);
    }

    // Once as many as expected are there: the command line is read late (see names_holding).
    const auto names = names_once(child.pid(), [&](const std::vector<std::string>& current) {
      return current.size() >= test.names.size();
    });

    EXPECT_THAT(names, UnorderedElementsAreArray(test.names));
  }
}

TEST_F(RunningTest, SnapshotHoldsTheNamesOfEveryRunningProcess) {
  const Child first(install("h1_mp64_ship.exe"), {"C:\\MWR\\zelvo-mod.exe"});
  const Child second(install("other-program"), {"other-program"});
  ASSERT_TRUE(first.started()) << first.error();
  ASSERT_TRUE(second.started()) << second.error();
  ASSERT_THAT(names_holding(first.pid(), "zelvo-mod.exe"), Contains("zelvo-mod.exe"));
  ASSERT_THAT(names_holding(second.pid(), "other-program"), Contains("other-program"));

  const std::vector<std::string> snapshot = running_program_names();

  for (const std::string name : {"h1_mp64_ship.exe", "zelvo-mod.exe", "h1_mp64_ship.ex", "other-program"}) {
    EXPECT_THAT(snapshot, Contains(name));
  }
}

TEST_F(RunningTest, EndedProcessHasNoNames) {
  std::optional<Child> child(std::in_place, install("zelvo-mod.exe"),
                             std::vector<std::string>{"zelvo-mod.exe"});
  ASSERT_TRUE(child->started()) << child->error();
  const pid_t pid = child->pid();
  ASSERT_THAT(names_holding(pid, "zelvo-mod.exe"), Contains("zelvo-mod.exe"));

  // Ended but not reaped: still listed in /proc, yet no longer running.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_THAT(names_once(pid, [](const std::vector<std::string>& names) { return names.empty(); }),
              IsEmpty());
  EXPECT_TRUE(fs::exists(fs::path("/proc") / std::to_string(pid)));

  child.reset();
  EXPECT_THAT(program_names_of(pid), IsEmpty());
}

TEST(RunningNamesTest, ModOrGameIsACaseSensitivePartOfAName) {
  struct Case {
    std::vector<std::string> names;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"bash", "zelvo-mod.exe"}, true},
      {{"h1_mp64_ship.exe", "bash"}, true},
      {{"zelvo-mod.exe.bak"}, true},
      {{"old-h1_mp64_ship.exe"}, true},
      {{"ZELVO-MOD.EXE", "H1_MP64_SHIP.EXE"}, false},
      {{"h1_mp64_ship.ex", "zelvo-mod.ex", "zelvo-mod"}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.names));
    EXPECT_EQ(names_show_mod_or_game(test.names), test.expected);
  }
}

TEST_F(RunningTest, ModOrGameIsRunningWhileAProcessNamedLikeOneRuns) {
  struct Case {
    std::string file_name;
    std::vector<std::string> argv;
    std::string name;  // the name that shows the mod or the game
  };
  const std::vector<Case> cases = {
      {"zelvo-mod.exe", {"stub"}, "zelvo-mod.exe"},
      {"h1_mp64_ship.exe", {"stub"}, "h1_mp64_ship.exe"},
      {"wine64-preloader", {"Z:\\games\\MWR\\h1_mp64_ship.exe"}, "h1_mp64_ship.exe"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file_name + " " + test.argv[0]);
    const Child child(install(test.file_name), test.argv);
    ASSERT_TRUE(child.started()) << child.error();
    ASSERT_THAT(names_holding(child.pid(), test.name), Contains(test.name));

    EXPECT_TRUE(is_mod_or_game_running());
  }
}

// Whether a process other than those in `own` shows the mod or the game (tests running next to
// this one start such processes too).
bool another_process_shows_mod_or_game(const std::vector<pid_t>& own) {
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = std::stoi(name);
    if (std::ranges::find(own, pid) == own.end() && names_show_mod_or_game(program_names_of(pid))) {
      return true;
    }
  }
  return false;
}

TEST_F(RunningTest, NeitherIsRunningWithoutAProcessNamedLikeOne) {
  const Child capitals(install("ZELVO-MOD.EXE"), {"ZELVO-MOD.EXE"});
  const Child wrapper(install("wrapper"),
                      {"proton", "waitforexitandrun", "Z:\\games\\MWR\\h1_mp64_ship.exe"});
  ASSERT_TRUE(capitals.started()) << capitals.error();
  ASSERT_TRUE(wrapper.started()) << wrapper.error();
  ASSERT_THAT(names_holding(capitals.pid(), "ZELVO-MOD.EXE"), Contains("ZELVO-MOD.EXE"));
  ASSERT_THAT(names_holding(wrapper.pid(), "proton"), Contains("proton"));

  // Other processes on the machine may show the mod or the game for a while: one answer of
  // "not running" while the children run settles it. Only a process of someone else's that stays
  // the whole time makes the answer unknowable.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool running = is_mod_or_game_running();
  while (running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = is_mod_or_game_running();
  }
  if (running && another_process_shows_mod_or_game({capitals.pid(), wrapper.pid()})) {
    GTEST_SKIP() << "a process named like the mod or the game runs on this machine";
  }
  EXPECT_FALSE(running);
  EXPECT_THAT(program_names_of(capitals.pid()), Contains("ZELVO-MOD.EXE"));
  EXPECT_THAT(program_names_of(wrapper.pid()), Contains("proton"));
}

}  // namespace
}  // namespace zelvo::core
