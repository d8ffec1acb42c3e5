#include "platform/files.hpp"

#include <gtest/gtest.h>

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
  const std::string root = dir.path().string();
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
  };
  FileSizeReader reader;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& path : paths) {
      SCOPED_TRACE(path);
      EXPECT_EQ(reader.size_of(path), file_size(path));
    }
  }
  EXPECT_EQ(reader.size_of(root + "/b/three.ff"), 3u);
  EXPECT_EQ(reader.size_of(root + "/a/missing").error(), std::errc::no_such_file_or_directory);
}

TEST(ReadOnlyFile, RefusesFoldersAndReadsFilesToTheirEnd) {
  test::TempDir dir;
  test::write_file(dir / "f", "hello");
  EXPECT_EQ(ReadOnlyFile::open(dir.path().string()).error(), std::errc::is_a_directory);
  EXPECT_EQ(ReadOnlyFile::open((dir / "missing").string()).error(), std::errc::no_such_file_or_directory);
  auto file = ReadOnlyFile::open((dir / "f").string());
  ASSERT_TRUE(file.has_value());
  char buffer[16];
  EXPECT_EQ(file->read(buffer), 5u);
  EXPECT_EQ(std::string_view(buffer, 5), "hello");
  EXPECT_EQ(file->read(buffer), 0u);
}

}  // namespace
}  // namespace zelvo::platform
