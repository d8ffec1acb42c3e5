/*
 * Tests for check_and_download_files, which reads the local manifest copy from the game folder,
 * compares a fetched manifest text against it and against the files present, and returns the
 * entries to fetch with their total size. Entries are string vectors in the manifest's field
 * order: path, size, digest and two further fields. The fixture's add_file writes a file into the
 * game folder and returns its entry, while entry only builds an entry. The cases fix the fetch
 * order, the exact log lines, the handling of optional content, and which error wins for
 * unreadable or malformed input.
 */
#include "core/comparison.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/bounded.hpp"
#include "support/game_fixture.hpp"
#include "support/log_capture.hpp"

namespace zelvo::core {
namespace {

using Entry = std::vector<std::string>;

// Turns a test entry into the FileInfo the result is expected to hold, taking the five strings in
// order.
FileInfo info(const Entry& entry) {
  return {entry[0], entry[1], entry[2], entry[3], entry[4]};
}

// Each comparison first writes the local copy when given one, then captures the log lines and
// stdout of that single run into log_ and stdout_ for the assertions that follow.
class ComparisonTest : public ::testing::Test, protected test::GameFixture {
 protected:
  // Runs the comparison with the given local copy and manifest, capturing the log and stdout.
  std::expected<FetchList, std::string> compare(const std::vector<Entry>& local,
                                                const std::vector<Entry>& manifest, bool additional) {
    test::write_file(local_copy(), test::manifest_json(local));
    return compare_text(test::manifest_json(manifest), additional);
  }

  // The capture is started before the call and read right after it, so log_ and stdout_ hold only
  // this run's output.
  std::expected<FetchList, std::string> compare_text(const std::string& manifest, bool additional) {
    test::LogCapture capture;
    testing::internal::CaptureStdout();
    auto result = check_and_download_files(game_path(), manifest, additional);
    stdout_ = testing::internal::GetCapturedStdout();
    log_ = capture.lines();
    return result;
  }

  std::string stdout_;
  std::vector<std::string> log_;
};

// Even when nothing differs, the executable is hashed and its path, both digests and the manifest
// size ("mod executable" is 14 bytes) are logged. Stdout gets exactly one timing line.
TEST_F(ComparisonTest, FindsNothingWhenTheFolderMatchesTheLocalCopy) {
  const auto exe = add_file("zelvo-mod.exe", "mod executable");
  const auto data = add_file("zone/patch.ff", "zone data");
  const auto manifest = std::vector<Entry>{exe, data};
  auto fetch = compare(manifest, manifest, false);
  ASSERT_TRUE(fetch.has_value()) << fetch.error();
  EXPECT_TRUE(fetch->files.empty());
  EXPECT_EQ(fetch->total, 0u);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "INFO zelvo_launcher::utils: File Path " + game_path() + "\\zelvo-mod.exe",
                      "INFO zelvo_launcher::utils: exe_blakehash \"" + exe[2] + "\"",
                      "INFO zelvo_launcher::utils: server_blakehash \"" + exe[2] + "\"",
                      "INFO zelvo_launcher::utils: server_size \"14\"",
                  }));
  EXPECT_TRUE(stdout_.starts_with("Time elapsed in check_and_download_files() is: ")) << stdout_;
  EXPECT_EQ(std::count(stdout_.begin(), stdout_.end(), '\n'), 1);
}

// A new file, a changed digest, a file in the copy but gone from the folder, and an executable
// whose folder digest differs from the manifest are fetched, in manifest order. The entry only in
// the local copy is ignored.
TEST_F(ComparisonTest, ListsEachKindOfDifferenceInManifestOrderWithItsTotal) {
  const auto exe = add_file("zelvo-mod.exe", "installed executable");
  const auto kept = add_file("zone/kept.ff", "kept");
  const auto fresh = entry("zone/new.ff", "a new file", true);
  const auto changed_old = add_file("zone/changed.ff", "old");
  const auto changed_new = entry("zone/changed.ff", "new content");
  const auto deleted = entry("zone/deleted.ff", "deleted by the player");
  const auto exe_published = entry("zelvo-mod.exe", "published executable");
  const auto local_only = entry("zone/gone.ff", "only in the local copy");

  // The local copy says the published executable is installed; the folder holds another one.
  auto fetch = compare({exe_published, kept, changed_old, deleted, local_only},
                       {fresh, kept, changed_new, deleted, exe_published}, false);
  ASSERT_TRUE(fetch.has_value()) << fetch.error();
  EXPECT_EQ(fetch->files,
            (std::vector<FileInfo>{info(fresh), info(changed_new), info(deleted), info(exe_published)}));
  // The content sizes of the four fetched entries: "a new file" is 10 bytes, "new content" 11,
  // "deleted by the player" 21, "published executable" 20.
  EXPECT_EQ(fetch->total, 10u + 11u + 21u + 20u);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "INFO zelvo_launcher::utils: User must have deleted the file?!!?!? zone/deleted.ff",
                      "INFO zelvo_launcher::utils: File Path " + game_path() + "\\zelvo-mod.exe",
                      "INFO zelvo_launcher::utils: exe_blakehash \"" + exe[2] + "\"",
                      "INFO zelvo_launcher::utils: server_blakehash \"" + exe_published[2] + "\"",
                      "INFO zelvo_launcher::utils: server_size \"20\"",
                      "INFO zelvo_launcher::utils: zelvo-mod.exe mismatch",
                  }));
}

// Entries built with true are optional content. With additional false, two changed entries log a
// bare "Skipping additional content", a missing one logs it with the path, and nothing is fetched.
// With additional true, all three are fetched and the missing file is logged as deleted.
TEST_F(ComparisonTest, PassesOverOptionalContentUnlessItIsWanted) {
  const auto changed_old = add_file("extra/changed.pak", "old", true);
  const auto changed_new = entry("extra/changed.pak", "new", true);
  const auto missing = entry("extra/missing.pak", "missing", true);
  const auto changed_and_missing_old = entry("extra/both.pak", "old", true);
  const auto changed_and_missing_new = entry("extra/both.pak", "newer", true);
  const std::vector<Entry> local{changed_old, missing, changed_and_missing_old};
  const std::vector<Entry> manifest{changed_new, missing, changed_and_missing_new};

  auto skipped = compare(local, manifest, false);
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  EXPECT_TRUE(skipped->files.empty());
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "INFO zelvo_launcher::utils: Skipping additional content",
                      "INFO zelvo_launcher::utils: Skipping additional content extra/missing.pak",
                      "INFO zelvo_launcher::utils: Skipping additional content",
                  }));

  auto wanted = compare(local, manifest, true);
  ASSERT_TRUE(wanted.has_value()) << wanted.error();
  EXPECT_EQ(wanted->files,
            (std::vector<FileInfo>{info(changed_new), info(missing), info(changed_and_missing_new)}));
  // "new" is 3 bytes, "missing" 7, "newer" 5.
  EXPECT_EQ(wanted->total, 3u + 7u + 5u);
  EXPECT_EQ(log_,
            std::vector<std::string>{"INFO zelvo_launcher::utils: User must have deleted the file?!!?!? "
                                     "extra/missing.pak"});
}

// "zone/A.ff" is not "zone/a.ff", so the upper-case entry is absent from the copy and is fetched.
// Because it is listed twice, it is fetched twice. The executable is in the copy but not in the
// folder, so it is logged as deleted and fetched.
TEST_F(ComparisonTest, TreatsPathsAsExactTextsAndEachManifestEntryOnItsOwn) {
  const auto lower = add_file("zone/a.ff", "a");
  auto upper = lower;
  upper[0] = "zone/A.ff";
  const auto exe = entry("zelvo-mod.exe", "executable");  // missing from the folder
  auto fetch = compare({lower, exe}, {upper, upper, exe, lower}, false);
  ASSERT_TRUE(fetch.has_value()) << fetch.error();
  EXPECT_EQ(fetch->files, (std::vector<FileInfo>{info(upper), info(upper), info(exe)}));
  // "a" is 1 byte, twice, and "executable" is 10.
  EXPECT_EQ(fetch->total, 1u + 1u + 10u);
  EXPECT_EQ(log_,
            std::vector<std::string>{"INFO zelvo_launcher::utils: User must have deleted the file?!!?!? "
                                     "zelvo-mod.exe"});
}

TEST_F(ComparisonTest, ComparesWithTheCopysFirstEntryOfAPathInAnyOrder) {
  const auto a = add_file("zone/a.ff", "a");
  const auto b = add_file("zone/b.ff", "b");
  const auto c = add_file("zone/c.ff", "c");
  auto a_changed = a;
  a_changed[2] = entry("zone/a.ff", "A")[2];
  const auto fresh = entry("zone/new.ff", "new");
  struct Case {
    std::string_view name;
    std::vector<Entry> local;
    std::vector<Entry> manifest;
    std::vector<Entry> fetched;
  };
  // Order in either list does not matter, and copy entries the manifest leaves out are ignored.
  // When the copy lists a path twice, only its first entry is compared. So {a, b, a_changed}
  // fetches a_changed, whose digest differs from the copy's first a, and a copy starting with
  // a_changed makes the plain a be fetched.
  const Case cases[] = {
      {"the same order", {a, b, c}, {a, b, c}, {}},
      {"another order", {a, b, c}, {c, a, b}, {}},
      {"an entry the copy lacks in between", {a, b, c}, {a, fresh, b, c}, {fresh}},
      {"an entry of the copy left out", {a, b, c}, {a, c}, {}},
      {"a path listed twice in both, in the same order", {a, b, a_changed}, {a, b, a_changed}, {a_changed}},
      {"a path listed twice in the copy, first with another digest", {a_changed, b, a}, {b, a}, {a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fetch = compare(c.local, c.manifest, false);
    ASSERT_TRUE(fetch.has_value()) << fetch.error();
    std::vector<FileInfo> expected;
    for (const auto& entry : c.fetched) {
      expected.push_back(info(entry));
    }
    EXPECT_EQ(fetch->files, expected);
  }
}

TEST_F(ComparisonTest, FindsAMatchingSubFolderInPlaceOfAFile) {
  // A directory stands at the entry's path, and the expected result treats it as the file being
  // present: nothing is fetched.
  std::filesystem::create_directories(game / "zone/a.ff");
  const auto a = entry("zone/a.ff", "a");
  auto fetch = compare({a}, {a}, false);
  ASSERT_TRUE(fetch.has_value()) << fetch.error();
  EXPECT_TRUE(fetch->files.empty());
}

// Each case names only the start of the error. The texts tell a missing or non-UTF-8 copy, copy
// text that is no JSON, a copy entry that is no record, a fetched page that is no JSON, and a
// fetched size that is not an unsigned 64-bit decimal, such as "12a" or 2^64.
TEST_F(ComparisonTest, FailsWithAReasonOnInputThatIsNoManifest) {
  const auto a = add_file("zone/a.ff", "a");
  const std::string manifest = test::manifest_json({a});
  struct Case {
    std::string_view name;
    std::optional<std::string> local_copy;  // none: no file at all
    std::string manifest;
    std::string error_start;
  };
  auto bad_size = a;
  bad_size[0] = "zone/new.ff";
  bad_size[1] = "12a";
  auto huge_size = bad_size;
  huge_size[1] = "18446744073709551616";
  const Case cases[] = {
      {"no local copy", std::nullopt, manifest,
       "the local manifest copy " + local_copy().string() + " cannot be read"},
      {"empty local copy", "", manifest,
       "the local manifest copy is not readable: JSON was not well-formatted"},
      {"local copy not UTF-8", "[[\"zone/a.ff\xff\",\"1\",\"H\",\"d\"]]", manifest,
       "the local manifest copy " + local_copy().string() + " is not UTF-8 text"},
      {"local entry not a record", "[5]", manifest,
       "the local manifest copy is not readable: manifest entry 1"},
      {"error page", manifest, "<html>502 Bad Gateway</html>",
       "the fetched manifest is not readable: JSON was not well-formatted"},
      {"size not a decimal", manifest, test::manifest_json({bad_size}),
       "the manifest gives zone/new.ff the size \"12a\", which is not an unsigned 64-bit decimal"},
      {"size too large", manifest, test::manifest_json({huge_size}),
       "the manifest gives zone/new.ff the size \"18446744073709551616\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is removed before each case, so the no-file case really has none.
    std::filesystem::remove(local_copy());
    if (c.local_copy) {
      test::write_file(local_copy(), *c.local_copy);
    }
    auto fetch = compare_text(c.manifest, false);
    ASSERT_FALSE(fetch.has_value());
    EXPECT_TRUE(fetch.error().starts_with(c.error_start)) << fetch.error();
  }
}

// A folder at the copy's place reports a size that is no content (reading it as such once ran the
// check out of memory), and a pipe there would block the check: neither is read.
TEST_F(ComparisonTest, AnswersAClearErrorWhenTheLocalCopyIsNoRegularFile) {
  const std::string manifest = test::manifest_json({add_file("zone/a.ff", "a")});
  const std::string copy = local_copy().string();
  // A folder, a FIFO and a symlink to /dev/zero placed where the local copy belongs. The FIFO and
  // the link must be refused without being read, and the folder gives the operating system's
  // error.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"folder", [&] { test::write_file(local_copy() / "inside.json", "[]"); },
       "the local manifest copy " + copy + " cannot be read: Is a directory (os error 21)"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0); },
       "the local manifest copy " + copy + " is not a regular file"},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", local_copy()); },
       "the local manifest copy " + copy + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(local_copy());
    c.arrange();
    // The run happens under a 5-second limit. An empty answer means the check never returned.
    const auto fetch = test::answer_within(std::chrono::seconds(5), [game = game_path(), manifest] {
      return check_and_download_files(game, manifest, false);
    });
    ASSERT_TRUE(fetch.has_value()) << "still reading the local copy";
    EXPECT_EQ(*fetch, std::unexpected(c.error));
  }
}

// When both texts are wrong, the reason given is the first in this order: the local copy cannot
// be read or is no UTF-8, the fetched text is no JSON array, a fetched entry is no file record, the
// local copy is no JSON array, a local entry is no file record. Nothing is compared or logged
// before both texts are known to be right.
TEST_F(ComparisonTest, GivesTheFirstReasonWhenBothTextsAreWrong) {
  const auto a = add_file("zone/a.ff", "a");
  const std::string good = test::manifest_json({a});
  // entries is the valid text without its outer brackets. A trailing comma makes the text no JSON.
  // Appending 5 makes the second entry no file record. Putting the bad entry before the trailing
  // comma shows that a syntax error anywhere wins over a bad entry earlier in the text.
  const std::string entries = good.substr(1, good.size() - 2);
  const std::string not_array = "[" + entries + ",]";
  const std::string bad_entry = "[" + entries + ",5]";
  const std::string bad_entry_then_not_array = "[" + entries + ",5," + entries + ",]";
  struct Case {
    std::string_view name;
    std::string local_copy;
    std::string manifest;
    std::string error;
  };
  const std::string fetched = "the fetched manifest is not readable: ";
  const std::string local = "the local manifest copy is not readable: ";
  const std::string not_well_formatted = "JSON was not well-formatted";
  const std::string entry_2 =
      "manifest entry 2 is not a file record: invalid type: integer `5`, expected struct FileInfo";
  const Case cases[] = {
      {"local copy not UTF-8, fetched text no array", "[\xff]", not_array,
       "the local manifest copy " + local_copy().string() + " is not UTF-8 text"},
      {"both no arrays", not_array, not_array, fetched + not_well_formatted},
      {"local no array, fetched entry bad", not_array, bad_entry, fetched + entry_2},
      {"fetched entry bad, but the text no array further on", good, bad_entry_then_not_array,
       fetched + not_well_formatted},
      {"local entry bad", bad_entry, good, local + entry_2},
      {"local entry bad, but the text no array further on", bad_entry_then_not_array, good,
       local + not_well_formatted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(local_copy(), c.local_copy);
    EXPECT_EQ(compare_text(c.manifest, false), std::unexpected(c.error));
    // No log line in any case shows that nothing is compared before both texts have been fully
    // read and checked.
    EXPECT_TRUE(log_.empty());
  }

  std::filesystem::remove(local_copy());
  std::filesystem::create_directories(local_copy());
  // With a valid fetched manifest, a directory where the copy belongs still fails on reading the
  // copy.
  EXPECT_EQ(compare_text(good, false), std::unexpected("the local manifest copy " + local_copy().string() +
                                                       " cannot be read: Is a directory (os error 21)"));
}

// The local copy is read in pieces of a mebibyte: a character, an entry or a string cut between
// two pieces reads as a whole, and bytes that are no UTF-8 are found wherever they fall.
TEST_F(ComparisonTest, ReadsALocalCopyLargerThanOnePiece) {
  // kPiece is 1,048,576 bytes.
  constexpr std::size_t kPiece = 1 << 20;
  const std::string e_acute = "\xC3\xA9";
  // "[[\"zone/x" takes 9 bytes, so the first piece ends after the first byte of an "é".
  std::string path = "zone/x";
  // The path ends at byte 9 + (path.size() − 6) of the text. Each two-byte é is appended from byte
  // 9 onward, so they start at odd offsets. kPiece − 1 is odd, so some é begins exactly at kPiece
  // − 1, and the loop runs until the path reaches past kPiece + 1. The ASSERT below checks that.
  while (9 + path.size() - 6 < kPiece + e_acute.size()) {
    path += e_acute;
  }
  const auto kept = add_file("zone/kept.ff", "kept");
  const auto long_entry = entry(path, "long", true);
  const std::string local_text = test::manifest_json({long_entry, kept});
  ASSERT_EQ(local_text.substr(kPiece - 1, 2), e_acute);

  // The long optional entry matches the copy. Its one "Skipping" log line carries the path, so the
  // é across the boundary must have been read whole.
  auto fetch = compare({long_entry, kept}, {kept, long_entry}, false);
  ASSERT_TRUE(fetch.has_value()) << fetch.error();
  EXPECT_TRUE(fetch->files.empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("INFO zelvo_launcher::utils: Skipping additional content zone/x\xC3\xA9"));

  struct Case {
    std::string_view name;
    std::string local_copy;
  };
  std::string cut_character = local_text;
  // The byte at kPiece is the second byte of the é that crosses the boundary; replacing it leaves
  // a lone first byte.
  cut_character[kPiece] = 'x';  // the "é" across the pieces loses its second byte
  const Case broken[] = {{"a character cut between pieces", cut_character},
                         {"a character that the text ends in", local_text + "\xC3"}};
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    test::write_file(local_copy(), c.local_copy);
    EXPECT_EQ(compare_text(test::manifest_json({kept, long_entry}), false),
              std::unexpected("the local manifest copy " + local_copy().string() + " is not UTF-8 text"));
  }
}

// The copy and the manifest agree, so the entry is not fetched and its non-numeric size is never
// parsed.
TEST_F(ComparisonTest, ReadsTheSizeOnlyOfEntriesItFetches) {
  auto a = add_file("zone/a.ff", "a");
  a[1] = "not a number";
  auto fetch = compare({a}, {a}, false);
  ASSERT_TRUE(fetch.has_value()) << fetch.error();
  EXPECT_TRUE(fetch->files.empty());
}

TEST_F(ComparisonTest, FindsMissingFilesAnywhereInALongManifestInItsOrder) {
  // Long enough for the folder to be asked about in several batches.
  std::vector<Entry> manifest;
  // 600 present files. The ones removed are the first, the last, the neighbouring pair 63 and 64,
  // and one in the middle. They must all be found, in manifest order, each with its own deleted
  // line.
  for (int i = 0; i < 600; ++i) {
    manifest.push_back(add_file("zone/f" + std::to_string(i) + ".ff", "x"));
  }
  for (int i : {0, 63, 64, 300, 599}) {
    std::filesystem::remove(game / manifest[i][0]);
  }
  auto fetch = compare(manifest, manifest, false);
  ASSERT_TRUE(fetch.has_value()) << fetch.error();
  EXPECT_EQ(fetch->files, (std::vector<FileInfo>{info(manifest[0]), info(manifest[63]), info(manifest[64]),
                                                 info(manifest[300]), info(manifest[599])}));
  std::vector<std::string> expected_log;
  for (int i : {0, 63, 64, 300, 599}) {
    expected_log.push_back("INFO zelvo_launcher::utils: User must have deleted the file?!!?!? " +
                           manifest[i][0]);
  }
  EXPECT_EQ(log_, expected_log);
}

}  // namespace
}  // namespace zelvo::core
