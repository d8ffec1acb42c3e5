/*
 * Checks the BLAKE3 hashing functions against the b3sum program, which computes the same digest on
 * its own, on files written into a temporary folder. hash_file returns an upper-case hex digest or
 * a std::error_code. local_file_hash and local_file_size give an empty string in place of an
 * error. get_zelvo_version_number hashes zelvo-mod.exe in a game folder and turns errors into
 * text. The cases cover sizes around the read block, backslash paths, system errors, logging, and
 * pipes or devices that must be refused without blocking, which answer_within cuts off after a
 * limit.
 */
#include "core/hashing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "support/bounded.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::core {
namespace {

// The sizes in the first case are chosen around this value: one byte short of it, exactly it, one
// byte over, and several blocks plus 7.
constexpr std::size_t block = 1'024'000;

// Bytes that repeat with a period that shares no factor with the block size, so that a block
// fed twice or out of place changes the digest.
std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // The byte at index 251 is 0 again. Since 1'024'000 = 251 * 4079 + 171, the second block
    // starts at pattern offset 171, so no two blocks hold the same bytes.
    content[i] = static_cast<char>(i % 251);
  }
  return content;
}

// The b3sum program from the search path (run_process takes no search path).
std::string b3sum_program() {
  const char* search = std::getenv("PATH");
  // Without PATH, only /usr/bin is searched.
  std::string_view folders = search != nullptr ? search : "/usr/bin";
  while (!folders.empty()) {
    // find gives npos for the last folder, and substr(0, npos) then takes the rest of the string.
    const auto end = folders.find(':');
    const auto candidate = std::filesystem::path(folders.substr(0, end)) / "b3sum";
    // The first executable candidate in PATH order wins.
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    // After the last folder the view is emptied, which ends the loop.
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
  }
  // Throwing ends the case with an error instead of comparing against an empty digest.
  throw std::runtime_error("b3sum not found in PATH (Debian package b3sum)");
}

// The digest that b3sum, a separate BLAKE3 implementation, gives for `file`, upper-cased.
std::string b3sum_digest(const std::filesystem::path& file) {
  // With --no-names, b3sum prints only the digest, one line per file.
  const auto result = test::run_process({b3sum_program(), "--no-names", file.string()});
  EXPECT_EQ(result.exit_code, 0) << "b3sum failed: " << result.err;
  // Keeps the first line, or the whole output if it holds no newline.
  std::string digest = result.out.substr(0, result.out.find('\n'));
  // b3sum prints lower-case hex, while hash_file gives upper case.
  std::ranges::transform(digest, digest.begin(), [](unsigned char c) { return std::toupper(c); });
  return digest;
}

std::error_code os_error(int code) {
  // Wraps an errno value so it compares equal to the error_code hash_file reports.
  return {code, std::system_category()};
}

TEST(HashFile, AgreesWithB3sumOnFilesAroundTheReadBlockSize) {
  test::TempDir dir;
  // The last size is 3 * 1'024'000 + 7 = 3'072'007 bytes, which ends in a partial fourth block.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 3 * block + 7}) {
    SCOPED_TRACE(size);
    const auto file = dir / fmt::format("file-{}", size);
    test::write_file(file, patterned(size));
    const std::string expected = b3sum_digest(file);
    // 64 hex digits, the 32-byte BLAKE3 digest.
    ASSERT_EQ(expected.size(), 64u);

    EXPECT_EQ(hash_file(file.string()), expected);
    // local_file_hash gives the same digest as a plain string.
    EXPECT_EQ(local_file_hash(file.string()), expected);
  }
}

TEST(HashFile, GivesTheWellKnownDigestOfNothingInUpperCase) {
  test::TempDir dir;
  test::write_file(dir / "empty", "");
  // Zero bytes still go through the hasher and give BLAKE3's digest of empty input.
  EXPECT_EQ(hash_file((dir / "empty").string()),
            "AF1349B9F5F9A1A6A0404DEA36DCC9499BCB25C9ADC112B7CC9A93CAE41F3262");
}

TEST(HashFile, TakesBackslashesAsSeparators) {
  test::TempDir dir;
  test::write_file(dir / "zone/common.ff", "zone data");
  // The folder part uses / and the rest uses \, yet both name one file, so the digest must match
  // b3sum's.
  EXPECT_EQ(hash_file(dir.path().string() + "\\zone\\common.ff"), b3sum_digest(dir / "zone/common.ff"));
}

// A pipe or a device is no file of the mod, and hashing one could wait for ever: for a writer to
// open the pipe, for more bytes from a writer that holds it open, or for the end of /dev/zero.
TEST(HashFile, RefusesPipesAndDevicesWithoutWaiting) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fed pipe").c_str(), 0600), 0);
  // Opening the pipe for reading and writing keeps a writer on it, so a reader would get the 7
  // bytes and then wait for more instead of seeing end of file.
  const platform::FileDescriptor writer(::open((dir / "fed pipe").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  ASSERT_EQ(::write(writer.get(), "content", 7), 7);
  // The link leads to a device, so what counts is what the link points to, not the link itself.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");

  for (const char* name : {"pipe", "fed pipe", "zero"}) {
    SCOPED_TRACE(name);
    // answer_within gives no value if the call is still running after five seconds.
    const auto answer = test::answer_within(std::chrono::seconds(5), [path = (dir / name).string()] {
      return std::pair{hash_file(path), local_file_hash(path)};
    });
    ASSERT_TRUE(answer.has_value()) << "still hashing";
    // Both functions refuse: hash_file with not_a_regular_file(), local_file_hash with an empty
    // string.
    EXPECT_EQ(answer->first, std::unexpected(platform::not_a_regular_file()));
    EXPECT_EQ(answer->second, "");
  }
}

TEST(HashFile, FailsWithTheSystemErrorForWhatIsNotAReadableFile) {
  test::TempDir dir;
  test::write_file(dir / "file", "content");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

  // Each case pairs a path with the errno hash_file must report. A NUL inside the path must not
  // cut the path short at that byte and is reported as EINVAL.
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
    // The system message is printed on a mismatch so the reported error is readable.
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
  // One line per hashing call, with the path exactly as passed and backslashes kept, logged before
  // the failure too. local_file_size logs nothing.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "INFO zelvo_launcher::utils: File Path " + windows_style,
                                 "INFO zelvo_launcher::utils: File Path " + missing,
                                 "INFO zelvo_launcher::utils: File Path " + missing,
                             }));
}

// Only a regular file has a size to compare: whatever else stands in its place has none.
TEST(LocalFileSize, GivesTheSizeOfRegularFilesFollowingLinks) {
  test::TempDir dir;
  test::write_file(dir / "empty", "");
  test::write_file(dir / "zone/big.ff", patterned(block + 1));
  std::filesystem::create_symlink(dir / "zone/big.ff", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_directories(dir / "folder/inner");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");

  // Sizes come back as decimal text, and block + 1 gives "1024001". A folder, pipe, device,
  // missing file, dangling link or empty path each gives an empty string.
  const struct {
    const char* name;
    std::string path;
    std::string size;
  } cases[] = {
      {"zero-byte file", (dir / "empty").string(), "0"},
      {"file", (dir / "zone/big.ff").string(), "1024001"},
      {"backslashes", dir.path().string() + "\\zone\\big.ff", "1024001"},
      {"link to a file", (dir / "link").string(), "1024001"},
      {"folder", (dir / "folder").string(), ""},
      {"pipe", (dir / "pipe").string(), ""},
      {"link to /dev/zero", (dir / "zero").string(), ""},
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
  // The file path is the game folder as given plus \zelvo-mod.exe, so a trailing backslash shows
  // up doubled in the log. Both forms still hash the same file.
  EXPECT_EQ(get_zelvo_version_number({game + "\\", records::InstallType::STEAM}), expected);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "INFO zelvo_launcher::utils: File Path " + game + "\\zelvo-mod.exe",
                                 "INFO zelvo_launcher::utils: File Path " + game + "\\\\zelvo-mod.exe",
                             }));
}

TEST(GetZelvoVersionNumber, ReportsTheFailureAsTheSystemErrorText) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "folder-instead/zelvo-mod.exe");

  // Errors read as the system message followed by "(os error N)", with N the errno value: 2 for a
  // missing file, 21 for a folder.
  EXPECT_EQ(get_zelvo_version_number({(dir / "no-game").string(), records::InstallType::STEAM}),
            std::unexpected(std::string("No such file or directory (os error 2)")));
  // The install type plays no part here: an UNKNOWN install is hashed all the same.
  EXPECT_EQ(get_zelvo_version_number({(dir / "folder-instead").string(), records::InstallType::UNKNOWN}),
            std::unexpected(std::string("Is a directory (os error 21)")));

  std::filesystem::create_directories(dir / "pipe-instead");
  ASSERT_EQ(::mkfifo((dir / "pipe-instead/zelvo-mod.exe").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "zero-instead");
  std::filesystem::create_symlink("/dev/zero", dir / "zero-instead/zelvo-mod.exe");
  for (const char* game : {"pipe-instead", "zero-instead"}) {
    SCOPED_TRACE(game);
    const auto answer = test::answer_within(std::chrono::seconds(5), [game = (dir / game).string()] {
      return get_zelvo_version_number({game, records::InstallType::STEAM});
    });
    ASSERT_TRUE(answer.has_value()) << "still hashing";
    // A pipe or device gives the joined path followed by "is not a regular file", with no os error
    // suffix.
    EXPECT_EQ(*answer, std::unexpected((dir / game).string() + "\\zelvo-mod.exe is not a regular file"));
  }
}

}  // namespace
}  // namespace zelvo::core
