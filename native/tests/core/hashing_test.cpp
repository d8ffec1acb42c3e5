#include "core/hashing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::core {
namespace {

constexpr std::size_t block = 1'024'000;

// Bytes that repeat with a period that shares no factor with the block size, so that a block
// fed twice or out of place changes the digest.
std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>(i % 251);
  }
  return content;
}

// The b3sum program from the search path (run_process takes no search path).
std::string b3sum_program() {
  const char* search = std::getenv("PATH");
  std::string_view folders = search != nullptr ? search : "/usr/bin";
  while (!folders.empty()) {
    const auto end = folders.find(':');
    const auto candidate = std::filesystem::path(folders.substr(0, end)) / "b3sum";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
  }
  throw std::runtime_error("b3sum not found in PATH (Debian package b3sum)");
}

// The digest that b3sum, a separate BLAKE3 implementation, gives for `file`, upper-cased.
std::string b3sum_digest(const std::filesystem::path& file) {
  const auto result = test::run_process({b3sum_program(), "--no-names", file.string()});
  EXPECT_EQ(result.exit_code, 0) << "b3sum failed: " << result.err;
  std::string digest = result.out.substr(0, result.out.find('\n'));
  std::ranges::transform(digest, digest.begin(), [](unsigned char c) { return std::toupper(c); });
  return digest;
}

std::error_code os_error(int code) {
  return {code, std::system_category()};
}

TEST(HashFile, AgreesWithB3sumOnFilesAroundTheReadBlockSize) {
  test::TempDir dir;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 3 * block + 7}) {
    SCOPED_TRACE(size);
    const auto file = dir / fmt::format("file-{}", size);
    test::write_file(file, patterned(size));
    const std::string expected = b3sum_digest(file);
    ASSERT_EQ(expected.size(), 64u);

    EXPECT_EQ(hash_file(file.string()), expected);
    EXPECT_EQ(local_file_hash(file.string()), expected);
  }
}

TEST(HashFile, GivesTheWellKnownDigestOfNothingInUpperCase) {
  test::TempDir dir;
  test::write_file(dir / "empty", "");
  EXPECT_EQ(hash_file((dir / "empty").string()),
            "AF1349B9F5F9A1A6A0404DEA36DCC9499BCB25C9ADC112B7CC9A93CAE41F3262");
}

TEST(HashFile, TakesBackslashesAsSeparators) {
  test::TempDir dir;
  test::write_file(dir / "zone/common.ff", "zone data");
  EXPECT_EQ(hash_file(dir.path().string() + "\\zone\\common.ff"), b3sum_digest(dir / "zone/common.ff"));
}

// A pipe hands over at most its capacity per read, far less than a block: every read in the
// middle of the content comes back short, and only the end of the content gives zero.
TEST(HashFile, HashesExactlyTheBytesThatEachShortReadDelivers) {
  test::TempDir dir;
  const std::string content = patterned(block / 2 + 12'345);
  test::write_file(dir / "same-content", content);
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::thread writer([&] {
    // With SIGPIPE blocked, writing after the reader has gone fails with EPIPE instead of ending
    // the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    for (std::size_t offset = 0; fd >= 0 && offset < content.size();) {
      const ssize_t written =
          ::write(fd, content.data() + offset, std::min<std::size_t>(4096, content.size() - offset));
      if (written < 0) {
        break;
      }
      offset += static_cast<std::size_t>(written);
    }
    ::close(fd);
  });
  const auto digest = hash_file(fifo.string());
  // Lets a writer still waiting for a reader go on (to EPIPE) when hash_file never opened the pipe.
  ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  writer.join();

  EXPECT_EQ(digest, b3sum_digest(dir / "same-content"));
}

TEST(HashFile, FailsWithTheSystemErrorForWhatIsNotAReadableFile) {
  test::TempDir dir;
  test::write_file(dir / "file", "content");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

  const struct {
    const char* name;
    std::string path;
    std::error_code error;
  } cases[] = {
      {"missing file", (dir / "missing").string(), os_error(ENOENT)},
      {"missing folder above", (dir / "missing/file").string(), os_error(ENOENT)},
      {"empty path", "", os_error(ENOENT)},
      {"dangling link", (dir / "dangling").string(), os_error(ENOENT)},
      {"folder", (dir / "folder").string(), os_error(EISDIR)},
      {"file taken as a folder", (dir / "file/inner").string(), os_error(ENOTDIR)},
      {"NUL inside the path", (dir / "file").string() + std::string(1, '\0') + "x", os_error(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto digest = hash_file(c.path);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error(), c.error) << digest.error().message();
    EXPECT_EQ(local_file_hash(c.path), "");
  }
}

TEST(HashFile, LogsThePathAsGivenBeforeEveryAttempt) {
  test::TempDir dir;
  test::write_file(dir / "zone/a.ff", "a");
  const std::string windows_style = dir.path().string() + "\\zone\\a.ff";
  const std::string missing = (dir / "missing").string();

  test::LogCapture capture;
  ASSERT_TRUE(hash_file(windows_style));
  ASSERT_FALSE(hash_file(missing));
  EXPECT_EQ(local_file_hash(missing), "");
  EXPECT_EQ(local_file_size(windows_style), "1");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "INFO zelvo_launcher::utils: File Path " + windows_style,
                                 "INFO zelvo_launcher::utils: File Path " + missing,
                                 "INFO zelvo_launcher::utils: File Path " + missing,
                             }));
}

TEST(LocalFileSize, GivesTheSizeTheFileSystemReportsFollowingLinks) {
  test::TempDir dir;
  test::write_file(dir / "empty", "");
  test::write_file(dir / "zone/big.ff", patterned(block + 1));
  std::filesystem::create_symlink(dir / "zone/big.ff", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_directories(dir / "folder/inner");
  struct stat folder {};
  ASSERT_EQ(::stat((dir / "folder").c_str(), &folder), 0);

  const struct {
    const char* name;
    std::string path;
    std::string size;
  } cases[] = {
      {"zero-byte file", (dir / "empty").string(), "0"},
      {"file", (dir / "zone/big.ff").string(), "1024001"},
      {"backslashes", dir.path().string() + "\\zone\\big.ff", "1024001"},
      {"link to a file", (dir / "link").string(), "1024001"},
      {"folder", (dir / "folder").string(), std::to_string(folder.st_size)},
      {"missing file", (dir / "missing").string(), ""},
      {"dangling link", (dir / "dangling").string(), ""},
      {"empty path", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_file_size(c.path), c.size);
  }
}

TEST(GetZelvoVersionNumber, HashesTheModExecutableInTheGameFolder) {
  test::TempDir dir;
  test::write_file(dir / "game/zelvo-mod.exe", patterned(block + 1));
  const std::string expected = b3sum_digest(dir / "game/zelvo-mod.exe");
  const std::string game = (dir / "game").string();

  test::LogCapture capture;
  EXPECT_EQ(get_zelvo_version_number({game, records::InstallType::STEAM}), expected);
  EXPECT_EQ(get_zelvo_version_number({game + "\\", records::InstallType::STEAM}), expected);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "INFO zelvo_launcher::utils: File Path " + game + "\\zelvo-mod.exe",
                                 "INFO zelvo_launcher::utils: File Path " + game + "\\\\zelvo-mod.exe",
                             }));
}

TEST(GetZelvoVersionNumber, ReportsTheFailureAsTheSystemErrorText) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "folder-instead/zelvo-mod.exe");

  EXPECT_EQ(get_zelvo_version_number({(dir / "no-game").string(), records::InstallType::STEAM}),
            std::unexpected(std::string("No such file or directory (os error 2)")));
  EXPECT_EQ(get_zelvo_version_number({(dir / "folder-instead").string(), records::InstallType::UNKNOWN}),
            std::unexpected(std::string("Is a directory (os error 21)")));
}

}  // namespace
}  // namespace zelvo::core
