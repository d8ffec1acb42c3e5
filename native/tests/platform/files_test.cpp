/*
 * Tests FileSizeReader against the free file_size function and ReadOnlyFile's open and read. The
 * reader is asked about files, missing paths, folders, a symlinked folder, backslash paths, an
 * embedded NUL, a FIFO and a link to /dev/zero. Its answers must equal file_size's for each of
 * them. ReadOnlyFile must refuse folders and anything that is not a regular file, and each open
 * runs under a five-second bound so that a blocking open fails the test instead of hanging it.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/bounded.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::platform {
namespace {

TEST(FileSizeReader, AnswersLikeFileSizeForEveryKindOfPathInAnyOrder) {
  test::TempDir dir;
  test::write_file(dir / "a/one.ff", "1");
  test::write_file(dir / "a/two.ff", "22");
  test::write_file(dir / "b/three.ff", "333");
  std::filesystem::create_directories(dir / "a/folder");
  std::filesystem::create_symlink(dir / "b", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "a/pipe").c_str(), 0600), 0);
  // A character device reached through a link, which must be reported as not a regular file rather
  // than given a size.
  std::filesystem::create_symlink("/dev/zero", dir / "a/zero");
  const std::string root = dir.path().string();
  // Among these, "/a/one.ff/x" goes through a file as if it were a folder, and the four-byte
  // string keeps a NUL inside the path text.
  const std::vector<std::string> paths = {
      root + "/a/one.ff",
      root + "/a/two.ff",
      root + "/b/three.ff",
      root + "\\a\\one.ff",
      root + "/a/missing",
      root + "/gone/one.ff",
      root + "/a/folder",
      root + "/link/three.ff",
      root + "/a/one.ff/x",
      root + "/a/",
      root,
      "relative-missing",
      root + "/b/three.ff",
      std::string("/a\0b", 4),
      root + "/a/pipe",
      root + "/a/zero",
  };
  FileSizeReader reader;
  // Two passes through one reader, so its answers must not depend on what it was asked before.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& path : paths) {
      SCOPED_TRACE(path);
      EXPECT_EQ(reader.size_of(path), file_size(path));
    }
  }
  // Beyond agreeing with file_size, spot checks pin the actual results: a size, ENOENT, EISDIR,
  // and not_a_regular_file for both the FIFO and the device.
  EXPECT_EQ(reader.size_of(root + "/b/three.ff"), 3u);
  EXPECT_EQ(reader.size_of(root + "/a/missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(reader.size_of(root + "/a/folder").error(), std::errc::is_a_directory);
  EXPECT_EQ(reader.size_of(root + "/a/pipe").error(), not_a_regular_file());
  EXPECT_EQ(reader.size_of(root + "/a/zero").error(), not_a_regular_file());
}

TEST(ReadOnlyFile, RefusesFoldersAndReadsFilesToTheirEnd) {
  test::TempDir dir;
  test::write_file(dir / "f", "hello");
  // A folder fails at open with is_a_directory rather than opening and failing later.
  EXPECT_EQ(ReadOnlyFile::open(dir.path().string()).error(), std::errc::is_a_directory);
  EXPECT_EQ(ReadOnlyFile::open((dir / "missing").string()).error(), std::errc::no_such_file_or_directory);
  auto file = ReadOnlyFile::open((dir / "f").string());
  ASSERT_TRUE(file.has_value());
  char buffer[16];
  // The 16-byte buffer holds all five bytes, and the next read returns 0 at end of file.
  EXPECT_EQ(file->read(buffer), 5u);
  EXPECT_EQ(std::string_view(buffer, 5), "hello");
  EXPECT_EQ(file->read(buffer), 0u);
}

// None of these may block the caller: a pipe without a writer, or with one that never writes,
// would hold a blocking open or read for ever, and /dev/zero never ends.
TEST(ReadOnlyFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "held pipe").c_str(), 0600), 0);
  // A writer that never writes: a reader that got past the open would wait in read instead.
  const FileDescriptor writer(::open((dir / "held pipe").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  std::filesystem::create_symlink(dir / "pipe", dir / "link to pipe");
  // A link with an executable-looking name still points at an endless device.
  std::filesystem::create_symlink("/dev/zero", dir / "zelvo-mod.exe");
  test::write_file(dir / "file", "content");
  std::filesystem::create_symlink(dir / "file", dir / "link to file");

  const struct {
    const char* name;
    std::string path;
    std::error_code error;  // none: opened
  } cases[] = {
      {"pipe without a writer", (dir / "pipe").string(), not_a_regular_file()},
      {"pipe with a silent writer", (dir / "held pipe").string(), not_a_regular_file()},
      {"link to a pipe", (dir / "link to pipe").string(), not_a_regular_file()},
      {"link to /dev/zero", (dir / "zelvo-mod.exe").string(), not_a_regular_file()},
      {"/dev/null", "/dev/null", not_a_regular_file()},
      {"link to a regular file", (dir / "link to file").string(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives back no value when the open has not finished within five seconds, which the next
    // assertion reports as still waiting.
    const auto opened = test::answer_within(std::chrono::seconds(5), [path = c.path] {
      auto file = ReadOnlyFile::open(path);
      return file ? std::error_code() : file.error();
    });
    ASSERT_TRUE(opened.has_value()) << "the open is still waiting";
    EXPECT_EQ(*opened, c.error) << opened->message();
  }
  // The category's message text, as a caller would see it in an error report.
  EXPECT_EQ(not_a_regular_file().message(), "not a regular file");
}

}  // namespace
}  // namespace zelvo::platform
