/*
 * Tests unpack_zip on archives made by the zip tool (stored, deflated, bzip2) and by write_zip
 * (zstd and hand-built entries). Each case checks the files written, their modes and which entry
 * is reported as the program. Every unpack goes into its own fresh folder, so results cannot mix.
 * In the refusal cases a harmless executable entry comes first, so the error arrives partway
 * through the archive, and the tests check that nothing was written outside the folder or at a
 * link's target.
 */
#include "update/unzip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "update/fixtures.hpp"

namespace zelvo::update {
namespace {

namespace fs = std::filesystem;
using test::update_fixtures::write_zip;
using test::update_fixtures::zip_folder;
using test::update_fixtures::ZipEntry;

// Every path below `folder`, relative to it, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  // Sorted because the order of directory iteration is unspecified.
  std::ranges::sort(paths);
  return paths;
}

class Unzip : public ::testing::Test {
 protected:
  // Folders are numbered out1, out2 and so on; the counter belongs to the fixture, so each name is
  // unique within a test's temporary folder.
  fs::path fresh_folder() {
    const auto folder = dir_ / ("out" + std::to_string(++outputs_));
    fs::create_directories(folder);
    return folder;
  }

  test::TempDir dir_;
  int outputs_ = 0;
};

TEST_F(Unzip, UnpacksEachCompressionKindWithItsProgram) {
  // A compressible file large enough that each method really compresses it, and an installer.
  std::string large;
  // 20,000 numbered lines give about 200 KB of repetitive text.
  for (int i = 0; i < 20'000; ++i) {
    large += "line " + std::to_string(i) + "\n";
  }
  const std::string installer = "#!/bin/sh\necho installing\n";
  const auto source = dir_ / "source";
  test::write_file(source / "setup.sh", installer);
  // The source file gets 0700, yet every case expects 0755 after unpacking, so the unpacker does
  // not copy the recorded mode bit for bit.
  fs::permissions(source / "setup.sh", fs::perms::owner_all);
  test::write_file(source / "data" / "notes.txt", large);

  const auto zipped = [&](const std::vector<std::string>& options) {
    return [&, options](const fs::path& archive) { zip_folder(archive, source, options); };
  };
  struct Case {
    const char* kind;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"stored", zipped({"-0"})},
      {"deflated", zipped({"-9"})},
      {"bzip2", zipped({"-Z", "bzip2"})},
      {"zstd",
       [&](const fs::path& archive) {
         write_zip(archive,
                   {{"setup.sh", installer, 0100755, true},
                    {"data/", "", 040755},
                    {"data/notes.txt", large, 0100644, true}},
                   dir_.path());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto archive = dir_ / (std::string(c.kind) + ".zip");
    c.make(archive);
    const auto out = fresh_folder();
    const auto unpacked = unpack_zip(archive, out);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(listing(out), (std::vector<std::string>{"data", "data/notes.txt", "setup.sh"}));
    EXPECT_EQ(test::read_file(out / "data" / "notes.txt"), large);
    EXPECT_EQ(test::read_file(out / "setup.sh"), installer);
    // setup.sh is the only executable entry, and the result names it as the program.
    ASSERT_TRUE(unpacked->program);
    EXPECT_EQ(*unpacked->program, out / "setup.sh");
    EXPECT_EQ(fs::status(out / "setup.sh").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(out / "data" / "notes.txt").permissions(), fs::perms(0644));
  }
}

TEST_F(Unzip, AnArchiveWithoutAnExecutableHasNoProgram) {
  const auto archive = dir_ / "plain.zip";
  write_zip(archive, {{"readme.txt", "hello"}}, dir_.path());
  const auto unpacked = unpack_zip(archive, fresh_folder());
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(unpacked->files.size(), 1U);
  EXPECT_FALSE(unpacked->program);
}

TEST_F(Unzip, RefusesEntriesThatWouldLandOutsideOrAreNoPlainFiles) {
  struct Case {
    ZipEntry entry;
    const char* error;
  };
  const Case cases[] = {
      {{"/tmp/evil", "x"}, "the package's entry `/tmp/evil` would land outside its folder"},
      {{"../evil", "x"}, "the package's entry `../evil` would land outside its folder"},
      {{"a/../../evil", "x"}, "the package's entry `a/../../evil` would land outside its folder"},
      // The reader gives "\" in the names of archives made on Windows as "/".
      {{"a\\..\\..\\evil", "x"}, "the package's entry `a/../../evil` would land outside its folder"},
      {{"\\evil", "x"}, "the package's entry `/evil` would land outside its folder"},
      {{"C:/evil", "x"}, "the package's entry `C:/evil` would land outside its folder"},
      {{"link", "/etc", 0120777}, "the package's entry `link` is a link"},
      {{"inside-link", "setup.sh", 0120777}, "the package's entry `inside-link` is a link"},
      {{"tty", "", 0020666}, "the package's entry `tty` is a device"},
      // A second entry of the program's name, without its execute permission, replaced the program.
      {{"setup.sh", "plain", 0100644}, "the package's entry `setup.sh` repeats the name of an earlier entry"},
      {{"./setup.sh", "plain", 0100644},
       "the package's entry `./setup.sh` repeats the name of an earlier entry"},
      {{"setup.sh/", "", 040755}, "the package's entry `setup.sh/` repeats the name of an earlier entry"},
  };
  // The same archive path is rewritten for each case, while fresh_folder gives each unpack its own
  // folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.name);
    const auto archive = dir_ / "unsafe.zip";
    // A harmless entry first: the refusal comes partway through the archive.
    write_zip(archive, {{"setup.sh", "#!/bin/sh\n", 0100755}, c.entry}, dir_.path());
    const auto out = fresh_folder();
    const auto unpacked = unpack_zip(archive, out);
    ASSERT_FALSE(unpacked);
    // On refusal the result holds only the error text, which is compared exactly.
    EXPECT_EQ(unpacked.error(), c.error);
    // Nothing beside the unpack folder, nothing at the link's or the name's target.
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
    EXPECT_FALSE(fs::exists(out / "link"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
}

TEST_F(Unzip, RefusesWhatIsNoZipArchive) {
  const auto archive = dir_ / "not.zip";
  test::write_file(archive, "this is not an archive at all");
  const auto unpacked = unpack_zip(archive, fresh_folder());
  ASSERT_FALSE(unpacked);
  // Only the prefix is fixed, since the reader's own message follows it.
  EXPECT_TRUE(unpacked.error().starts_with("the package ")) << unpacked.error();
}

}  // namespace
}  // namespace zelvo::update
