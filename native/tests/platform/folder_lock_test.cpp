#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/bounded.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::platform {
namespace {

using Mode = FolderLock::Mode;

const std::error_code would_block(EWOULDBLOCK, std::system_category());

// Whether `second` can be taken while `first` is held; the error otherwise.
std::error_code second_lock_error(const std::string& folder, Mode first, Mode second) {
  auto held = FolderLock::try_lock(folder, first);
  EXPECT_TRUE(held.has_value()) << held.error().message();
  auto other = FolderLock::try_lock(folder, second);
  return other ? std::error_code() : other.error();
}

TEST(FolderLock, LetsReadersShareAndKeepsAWriterAloneWithinOneProcess) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  const struct {
    const char* name;
    Mode first;
    Mode second;
    std::error_code error;
  } cases[] = {
      {"writer, writer", Mode::exclusive, Mode::exclusive, would_block},
      {"writer, reader", Mode::exclusive, Mode::shared, would_block},
      {"reader, writer", Mode::shared, Mode::exclusive, would_block},
      {"reader, reader", Mode::shared, Mode::shared, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(second_lock_error(folder, c.first, c.second), c.error);
  }
  // Released with the objects: the folder can be had again, and nothing was written into it.
  EXPECT_TRUE(FolderLock::try_lock(folder, Mode::exclusive).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FolderLock, NeedsAFolderAndNeverWaitsOnAPipe) {
  test::TempDir dir;
  test::write_file(dir / "file", "");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "a/b");
  const struct {
    std::string path;
    std::error_code error;
  } cases[] = {
      {(dir / "missing").string(), {ENOENT, std::system_category()}},
      {(dir / "file").string(), {ENOTDIR, std::system_category()}},
      {(dir / "pipe").string(), {ENOTDIR, std::system_category()}},
      {dir.path().string() + std::string("\0x", 2), {EINVAL, std::system_category()}},
      {dir.path().string() + "\\a\\b", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto error = test::answer_within(std::chrono::seconds(5), [path = c.path] {
      auto held = FolderLock::try_lock(path, Mode::exclusive);
      return held ? std::error_code() : held.error();
    });
    ASSERT_TRUE(error.has_value()) << "still opening";
    EXPECT_EQ(*error, c.error);
  }
}

// A child process that tries to flock `folder` with `operation` (LOCK_NB added), tells its parent
// whether it got the lock, and then waits to be killed (or for 30 seconds at most).
class LockingChild {
 public:
  LockingChild(const std::string& folder, int operation) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      ::alarm(30);
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const char answer = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0 ? 'y' : 'n';
      (void)::write(pipe[1], &answer, 1);
      for (;;) {
        ::pause();
      }
    }
    ::close(pipe[1]);
    pollfd ready{pipe[0], POLLIN, 0};
    if (pid_ > 0 && ::poll(&ready, 1, 10'000) == 1 && ::read(pipe[0], &answer_, 1) == 1) {
      answered_ = true;
    }
    ::close(pipe[0]);
  }
  ~LockingChild() { end(); }

  // Whether the child got its lock; false as well when it never said.
  bool locked() const { return answered_ && answer_ == 'y'; }

  // Kills the child, which lets go of nothing itself, and waits for it.
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  char answer_ = 0;
  bool answered_ = false;
};

TEST(FolderLock, ConflictsWithOtherProcessesUntilTheyEndHoweverTheyEnd) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  {
    LockingChild writer(folder, LOCK_EX);
    ASSERT_TRUE(writer.locked());
    EXPECT_EQ(FolderLock::try_lock(folder, Mode::exclusive).error(), would_block);
    EXPECT_EQ(FolderLock::try_lock(folder, Mode::shared).error(), would_block);
    writer.end();
    EXPECT_TRUE(FolderLock::try_lock(folder, Mode::exclusive).has_value());
  }
  auto reader = FolderLock::try_lock(folder, Mode::shared);
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(LockingChild(folder, LOCK_SH).locked());
  EXPECT_FALSE(LockingChild(folder, LOCK_EX).locked());
}

}  // namespace
}  // namespace zelvo::platform
