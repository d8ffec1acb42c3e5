/*
 * Checks SettingsStores, which keeps named JSON stores, each a file in one folder, in memory. A
 * file is read once, on the first call that names it, and its key order is kept. save or save_all
 * writes it back as indented JSON. A file that exists but cannot be read is never overwritten: the
 * first save moves it aside under a time-stamped name, or refuses and leaves it. The tests also
 * cover name and value checks, the 128-level nesting bound, threads, and the page's
 * "plugin:store|..." commands through the bridge's command table. Deep-nesting scenarios run in a
 * child process.
 */
#include "store/settings_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_table.hpp"
#include "bridge/protocol.hpp"
#include "records/arguments.hpp"
#include "store/store_commands.hpp"
#include "support/log_capture.hpp"
#include "support/recording_page.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::shell {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

constexpr std::string_view settings = launcher_settings_store;

// Every load warning ends with this text. The reason before it varies, so several tests compare
// the start and the end of the line apart.
constexpr std::string_view fallback = ". Falling back to default values.";

// The whole warning line for a failed load. `error` is the system's or the parser's reason, such
// as "Not a directory (os error 20)".
std::string load_warning(const fs::path& file, std::string_view error) {
  return "WARN zelvo_launcher: Failed to load store " + file.string() + " from disk: " + std::string(error) +
         std::string(fallback);
}

// The start of the error that save returns when it refuses to write over a file it could not read.
std::string left_as_it_was(const fs::path& file) {
  return file.string() +
         " was left as it was: it could not be read at start, and saving would lose its content";
}

// The file names in `folder` that keep an unreadable file of store `name` aside, in order:
// "<name>.unreadable-<UTC time>", then "-2", "-3", ... when that name was taken.
Texts aside_files(const fs::path& folder, std::string_view name) {
  const std::string prefix = std::string(name) + ".unreadable-";
  // Eight digits, "T", six digits, "Z", then an optional "-N" whose N has no leading zero. Names
  // with other suffixes are not counted.
  const std::regex time_and_number(R"(\d{8}T\d{6}Z(-[1-9]\d*)?)");
  Texts names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(prefix) && std::regex_match(file.substr(prefix.size()), time_and_number)) {
      names.push_back(file);
    }
  }
  // The directory order is unspecified. Sorting gives a stable order, which set_difference in a
  // later test also needs.
  std::ranges::sort(names);
  return names;
}

// The warning logged when the first save moves an unreadable file aside.
std::string moved_aside(const fs::path& file, const fs::path& aside) {
  return "WARN zelvo_launcher: " + file.string() + " could not be read at start: it was moved to " +
         aside.string() + ", and the store is saved to " + file.string() + " from now on";
}

// A JSON value of `levels` arrays, one in the other.
std::string nested_arrays(std::size_t levels) {
  // For example, 3 levels give "[[[]]]".
  return std::string(levels, '[') + std::string(levels, ']');
}

// A JSON value of `levels` objects, one in the other, around a number.
std::string nested_objects(std::size_t levels) {
  // For example, 2 levels give {"a":{"a":1}}.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) {
    text += R"({"a":)";
  }
  return text + "1" + std::string(levels, '}');
}

// Ends a child process that ran a scenario: with 0 when none of its expectations failed, else with
// 1 and the failures on stderr, which the parent shows.
[[noreturn]] void end_child() {
  // Reads the child's own results: its expectations were recorded in this process, not in the
  // parent.
  const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const auto& part = result->GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() != nullptr ? part.file_name() : "?",
                   part.line_number(), part.summary());
    }
  }
  std::fflush(stderr);
  // std::_Exit ends at once without exit handlers or static destructors. The exit code alone
  // carries the result back to EXPECT_EXIT.
  std::_Exit(result->Failed() ? 1 : 0);
}

// Runs `scenario`, expectations and all, in a child process (the test program started again for
// this test alone), so that a stack overflow fails this test instead of ending the whole run. Call
// it before any other expectation of the test.
void in_a_child(const std::function<void()>& scenario) {
  // The style is saved and restored so that other tests keep whatever style they had.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the exit code is checked. The empty pattern matches any stderr, which the parent shows on
  // failure.
  EXPECT_EXIT(
      {
        scenario();
        end_child();
      },
      ::testing::ExitedWithCode(0), "")
      << "the child crashed, or one of its expectations failed";
  GTEST_FLAG_SET(death_test_style, style);
}

// The stores of a fresh folder that does not exist yet.
class SettingsStoresTest : public ::testing::Test {
 protected:
  fs::path file(std::string_view name = settings) const { return folder / name; }

  test::TempDir dir;
  // Nested under a folder that does not exist, so the tests can check which calls create it.
  fs::path folder = dir / "roaming/app.zelvo.tarnwick";
  // Collects the lines written to the launcher's log as "LEVEL target: message".
  test::LogCapture log;
};

TEST_F(SettingsStoresTest, SavedValuesOfEveryKindReadBackInTheirOrderInANewInstance) {
  // Covers each JSON kind, including the largest unsigned 64-bit integer, escaped quotes, a
  // backslash and an escaped NUL in a string, and key order inside objects.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"game-region", R"({"value":"EU1"})"},
      {"null", "null"},
      {"yes", "true"},
      {"no", "false"},
      {"int", "-42"},
      {"big", "18446744073709551615"},
      {"float", "1.5"},
      {"text", R"("hé \"quoted\"\n\\\u0000")"},
      {"empty-text", R"("")"},
      {"array", R"([1,"two",[3],{"four":4}])"},
      {"nested", R"({"b":{"c":[]},"a":{}})"},
  };
  {
    SettingsStores stores(folder);
    for (const auto& [key, value] : values) {
      ASSERT_TRUE(stores.set(settings, key, value).has_value()) << key;
    }
    // A key set again keeps its place.
    ASSERT_TRUE(stores.set(settings, "yes", "  true  ").has_value());
    // Leaving the block destroys these stores, so the instance below must read everything back
    // from the file.
    ASSERT_TRUE(stores.save(settings).has_value());
  }
  SettingsStores stores(folder);
  Texts keys;
  for (const auto& [key, value] : values) {
    SCOPED_TRACE(key);
    keys.push_back(key);
    // Values read back in compact form: the "  true  " set again for "yes" reads back as "true".
    EXPECT_EQ(stores.get(settings, key), value);
  }
  // Keys come back in the order they were first set, even "yes", which was set twice.
  EXPECT_EQ(stores.keys(settings), keys);
  EXPECT_EQ(stores.get(settings, "absent"), std::nullopt);
}

TEST_F(SettingsStoresTest, WritesTheSettingsFileAsIndentedJsonCreatingItsFolders) {
  SettingsStores stores(folder);
  ASSERT_TRUE(stores.set(settings, "game-region", R"({"value":"EU1"})").has_value());
  // set alone does not touch the disk: the folder appears only with the save.
  ASSERT_FALSE(fs::exists(folder));
  ASSERT_TRUE(stores.save(settings).has_value());
  // Two-space indentation and a final newline.
  EXPECT_EQ(test::read_file(file()), "{\n  \"game-region\": {\n    \"value\": \"EU1\"\n  }\n}\n");
  // set first loads the store, and the missing file gives the warning with the system's reason for
  // ENOENT.
  EXPECT_EQ(log.lines(), Texts{load_warning(file(), "No such file or directory (os error 2)")});
}

TEST_F(SettingsStoresTest, ReadsAFileOnceOnTheFirstCallThatNamesItAndKeepsItsKeyOrder) {
  test::write_file(file(), R"({"z":1,"a":{"value":"US"},"m":[true]})");
  SettingsStores stores(folder);
  EXPECT_EQ(stores.keys(settings), (Texts{"z", "a", "m"}));
  // Rewritten after the first read, so the calls below show that the store does not read the file
  // again.
  test::write_file(file(), R"({"changed":true})");
  EXPECT_EQ(stores.get(settings, "a"), R"({"value":"US"})");
  EXPECT_EQ(stores.has(settings, "changed"), false);
  EXPECT_EQ(stores.remove(settings, "z"), true);
  EXPECT_EQ(stores.remove(settings, "z"), false);
  // A key removed and set again goes to the end of the key order.
  ASSERT_TRUE(stores.set(settings, "z", "2").has_value());
  EXPECT_EQ(stores.keys(settings), (Texts{"a", "m", "z"}));
  // The file existed and parsed, so nothing is logged.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsStoresTest, AMissingFileGivesAnEmptyStoreAWarningAndIsCreatedBySave) {
  SettingsStores stores(folder);
  ASSERT_TRUE(stores.load(settings).has_value());
  EXPECT_EQ(stores.keys(settings), Texts{});
  EXPECT_EQ(stores.get(settings, "game-region"), std::nullopt);
  EXPECT_EQ(log.lines(), Texts{load_warning(file(), "No such file or directory (os error 2)")});
  ASSERT_TRUE(stores.save(settings).has_value());
  // An empty store saves as "{}" with a final newline.
  EXPECT_EQ(test::read_file(file()), "{}\n");
}

// A file that exists but cannot be taken in: the store starts empty and works in memory, and its
// content is never lost: reading leaves it in place, the first save moves it aside and writes the
// store to its place.
TEST_F(SettingsStoresTest, AFileThatCannotBeReadIsNeverOverwritten) {
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // the start of the reason in the warning
    bool unreadable = false;
  };
  // The cases are a trailing comma, a top level that is not an object, a byte that is not UTF-8,
  // an empty file, and a number past the range of a double.
  std::vector<Case> cases = {
      {"syntax.json", "{\"game-region\": {\"value\": \"EU1\"},}",
       "parse error at line 1, column 34: syntax error "},
      {"array.json", "[1, 2]", "expected a JSON object, found array"},
      {"string.json", "\"text\"", "expected a JSON object, found string"},
      {"latin1.json", "{\"name\": \"caf\xe9\"}", "parse error at line 1, column 15: "},
      {"empty.json", "", "parse error at line 1, column 1: "},
      {"overflow.json", "{\"big\": 1e400}", "number overflow parsing '1e400'"},
  };
  // Without read permission the file exists but fails to open with EACCES. The superuser could
  // still read it, so the case is added only for other users.
  if (geteuid() != 0) {  // permissions do not stop the superuser
    cases.push_back({"private.json", "{\"kept\": 1}", "Permission denied (os error 13)", true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(file(c.name), c.content);
    if (c.unreadable) {
      fs::permissions(file(c.name), fs::perms::none);
    }
  }

  SettingsStores stores(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = log.lines().size();
    // keys is the first call naming this store, so it triggers the read and exactly one warning.
    EXPECT_EQ(stores.keys(c.name), Texts{});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), before + 1);
    const std::string warning = load_warning(file(c.name), c.error);
    // error_end is where the reason stops and the fallback text begins. Only the start of the
    // reason is known, so the line is checked from both ends.
    const auto error_end = warning.size() - std::string_view(fallback).size();
    EXPECT_TRUE(lines.back().starts_with(warning.substr(0, error_end))) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(fallback)) << lines.back();

    ASSERT_TRUE(stores.set(c.name, "game-region", R"({"value":"US"})").has_value());
    EXPECT_EQ(stores.get(c.name, "game-region"), R"({"value":"US"})");
    // Reading and setting must leave the unreadable file in place.
    EXPECT_EQ(aside_files(folder, c.name), Texts{}) << "moved before any save";
    const auto saved = stores.save(c.name);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const auto aside = aside_files(folder, c.name);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(log.lines().back(), moved_aside(file(c.name), folder / aside[0]));
    EXPECT_EQ(test::read_file(file(c.name)), "{\n  \"game-region\": {\n    \"value\": \"US\"\n  }\n}\n");
  }
  // From then on the store saves as any other, without moving its new file.
  const auto warnings = log.lines().size();
  // save_all returns the failures, one text each. Empty here, and no new warning, so no file is
  // moved a second time.
  EXPECT_EQ(stores.save_all(), Texts{});
  EXPECT_EQ(log.lines().size(), warnings);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto aside = aside_files(folder, c.name);
    ASSERT_EQ(aside.size(), 1u);
    // The moved file keeps its permissions, so the private case needs them back before its content
    // can be compared.
    fs::permissions(folder / aside[0], fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_file(folder / aside[0]), c.content);
    // A new instance reads the file the save wrote, proving it holds the value set in memory.
    EXPECT_EQ(SettingsStores(folder).get(c.name, "game-region"), R"({"value":"US"})");
  }
}

// Files kept aside earlier, even from the same second, stay as they are.
TEST_F(SettingsStoresTest, MovingAsideNeverReplacesAFileKeptAsideBefore) {
  test::write_file(file(), "{broken");
  // Every name the move could take from a second ago to ten seconds ahead is taken.
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Blocks every plain stamp from a second before to ten seconds after now. The save below
  // therefore has to choose a new name, and the old files must be left untouched.
  Texts taken;
  for (std::time_t second = now - 1; second <= now + 10; ++second) {
    std::tm utc{};
    gmtime_r(&second, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    taken.push_back(std::string(settings) + ".unreadable-" + stamp);
    test::write_file(folder / taken.back(), "kept before");
  }
  SettingsStores stores(folder);
  ASSERT_TRUE(stores.set(settings, "k", "1").has_value());
  ASSERT_TRUE(stores.save(settings).has_value());
  Texts moved;
  // set_difference needs both inputs sorted. The stamps are fixed-width and were made in rising
  // time, so `taken` is already in the same order aside_files gives.
  std::ranges::set_difference(aside_files(folder, settings), taken, std::back_inserter(moved));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(test::read_file(folder / moved[0]), "{broken");
  for (const auto& name : taken) {
    EXPECT_EQ(test::read_file(folder / name), "kept before") << name;
  }
  EXPECT_EQ(test::read_file(file()), "{\n  \"k\": 1\n}\n");
}

// When the file cannot be moved aside (here its name with the suffix grows past what the file
// system takes), it stays where it was and the store is not saved.
TEST_F(SettingsStoresTest, AnUnreadableFileThatCannotBeMovedAsideIsLeftAsItWas) {
  // 250 bytes pass the 255-byte name check. With ".unreadable-" (12 bytes) and a 16-byte stamp the
  // aside name reaches 278 bytes, so the rename fails with ENAMETOOLONG.
  const std::string name(250, 'n');
  test::write_file(file(name), "{broken");
  SettingsStores stores(folder);
  ASSERT_TRUE(stores.set(name, "k", "1").has_value());
  const std::string refused =
      left_as_it_was(file(name)) + "; moving it aside failed: File name too long (os error 36)";
  EXPECT_EQ(stores.save(name), std::unexpected(refused));
  // save_all reports this refusal with the same text save returns.
  EXPECT_EQ(stores.save_all(), Texts{refused});
  EXPECT_EQ(test::read_file(file(name)), "{broken");
  std::vector<fs::path> files;
  std::ranges::copy(fs::directory_iterator(folder), std::back_inserter(files));
  // Nothing else was created in the folder, and no partial file was left.
  EXPECT_EQ(files, std::vector<fs::path>{file(name)});
}

TEST_F(SettingsStoresTest, AFolderInThePlaceOfTheFileIsLeftAlone) {
  fs::create_directories(file() / "inside");
  SettingsStores stores(folder);
  ASSERT_TRUE(stores.set(settings, "k", "1").has_value());
  // Reading a folder fails with EISDIR. The store still takes the value in memory.
  EXPECT_EQ(log.lines(), Texts{load_warning(file(), "Is a directory (os error 21)")});
  // Here the refusal has no reason about moving, and the folder and its content stay.
  EXPECT_EQ(stores.save(settings), std::unexpected(left_as_it_was(file())));
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

// A file where the stores' folder belongs: there is no store file to protect, and saving fails.
TEST_F(SettingsStoresTest, AFailedSaveAnswersTheSystemsErrorAndSaveAllNamesTheFile) {
  // The stores' folder path is a plain file, so every path inside it fails with ENOTDIR.
  test::write_file(folder, "a file where the folder belongs");
  SettingsStores stores(folder);
  ASSERT_TRUE(stores.set(settings, "k", "1").has_value());
  EXPECT_EQ(log.lines(), Texts{load_warning(file(), "Not a directory (os error 20)")});
  // Nothing under the folder could be read, so there is nothing to protect. save tries and returns
  // the bare system error.
  EXPECT_EQ(stores.save(settings), std::unexpected("Not a directory (os error 20)"));
  const std::string failure = "Failed to save store " + file().string() + ": Not a directory (os error 20)";
  // save_all prefixes the store's path and also logs the same text as a warning.
  EXPECT_EQ(stores.save_all(), Texts{failure});
  EXPECT_EQ(log.lines().back(), "WARN zelvo_launcher: " + failure);
  EXPECT_EQ(test::read_file(folder), "a file where the folder belongs");
}

TEST_F(SettingsStoresTest, SaveAllWritesEveryStoreThatWasNamedAndNoOther) {
  {
    // a.json is named by set and b.json only by load. Both count as named and must be written.
    SettingsStores stores(folder);
    ASSERT_TRUE(stores.set("a.json", "k", R"("a")").has_value());
    ASSERT_TRUE(stores.load("b.json").has_value());
    ASSERT_TRUE(stores.set(settings, "game-region", R"({"value":"EU1"})").has_value());
    EXPECT_EQ(stores.save_all(), Texts{});
  }
  EXPECT_EQ(test::read_file(file("a.json")), "{\n  \"k\": \"a\"\n}\n");
  // A store only loaded is still written, as an empty object.
  EXPECT_EQ(test::read_file(file("b.json")), "{}\n");
  SettingsStores stores(folder);
  EXPECT_EQ(stores.get(settings, "game-region"), R"({"value":"EU1"})");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.push_back(entry.path().filename().string());
  }
  std::ranges::sort(files);
  // Exactly these three files exist: no other store or leftover file.
  EXPECT_EQ(files, (Texts{"a.json", "b.json", std::string(settings)}));
}

TEST_F(SettingsStoresTest, RefusesNamesThatAreNotPlainFileNames) {
  // The NUL case keeps all 7 bytes because the string is built with an explicit length, and the
  // error shows the byte as \0. The 256-byte name is one byte past the limit.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid store name \"\": it is empty"},
      {".", "invalid store name \".\": it names a folder, not a file"},
      {"..", "invalid store name \"..\": it names a folder, not a file"},
      {"a/b", "invalid store name \"a/b\": a store is named by a plain file name, without \"/\" or \"\\\""},
      {"..\\x",
       "invalid store name \"..\\\\x\": a store is named by a plain file name, without \"/\" or \"\\\""},
      {"/etc/passwd",
       "invalid store name \"/etc/passwd\": a store is named by a plain file name, without \"/\" or \"\\\""},
      {"../app.zelvo.tarnwick.json",
       "invalid store name \"../app.zelvo.tarnwick.json\": a store is named by a plain file name, without "
       "\"/\" or \"\\\""},
      {std::string("a\0/../b", 7), "invalid store name \"a\\0/../b\": it holds a NUL byte"},
      {std::string(256, 'n'),
       "invalid store name \"" + std::string(256, 'n') + "\": it is longer than 255 bytes"},
  };
  SettingsStores stores(folder);
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    // Every method gives the same refusal as check_store_name.
    const auto refused = std::unexpected(error);
    EXPECT_EQ(check_store_name(name), refused);
    EXPECT_EQ(stores.load(name), refused);
    EXPECT_EQ(stores.get(name, "k"), refused);
    EXPECT_EQ(stores.set(name, "k", "1"), refused);
    EXPECT_EQ(stores.has(name, "k"), refused);
    EXPECT_EQ(stores.remove(name, "k"), refused);
    EXPECT_EQ(stores.keys(name), refused);
    EXPECT_EQ(stores.save(name), refused);
  }
  EXPECT_EQ(stores.save_all(), Texts{});
  // Refused names never reach the file system, not even to create the folder.
  EXPECT_FALSE(fs::exists(dir / "roaming"));
  EXPECT_TRUE(log.lines().empty());

  // 255 bytes is the largest name accepted.
  EXPECT_TRUE(check_store_name(std::string(255, 'n')).has_value());
}

TEST_F(SettingsStoresTest, SetRefusesValuesThatAreNotOneJsonValueAndKeysThatAreNotUtf8) {
  SettingsStores stores(folder);
  // Each error starts with the column where parsing failed. For example, "1 2" fails at column 3,
  // where a second value starts after the first.
  const std::string syntax = "the value is not JSON: parse error at line 1, column ";
  const std::pair<std::string_view, std::string> cases[] = {
      {"", syntax + "1: "},          {"{", syntax + "2: "},
      {"undefined", syntax + "1: "}, {"1 2", syntax + "3: "},
      {"'x'", syntax + "1: "},       {"[1,]", syntax + "4: "},
      {"\"\xff\"", syntax + "2: "},  {"1e400", "the value is not JSON: number overflow parsing '1e400'"},
  };
  const std::string too_deep = "the value is nested deeper than 128 levels";
  // 129 levels is one past the limit. 100'000 levels gets the same refusal.
  const std::string deep_values[] = {nested_arrays(129), nested_objects(129), nested_arrays(100'000)};
  for (const auto& value : deep_values) {
    SCOPED_TRACE(value.substr(0, 10));
    EXPECT_EQ(stores.set(settings, "k", value), std::unexpected(too_deep));
  }
  for (const auto& [value, error] : cases) {
    SCOPED_TRACE(value);
    const auto set = stores.set(settings, "k", value);
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(set.error().starts_with(error)) << set.error();
  }
  // The byte 0xE9 alone is not valid UTF-8, so this key is refused even though its value is fine.
  EXPECT_EQ(stores.set(settings, "caf\xe9", "1"), std::unexpected("the key \"caf\xe9\" is not UTF-8"));
  // None of the refused calls stored anything.
  EXPECT_EQ(stores.keys(settings), Texts{});
}

TEST_F(SettingsStoresTest, CallsFromManyThreadsAllTakeEffect) {
  SettingsStores stores(folder);
  std::vector<std::thread> threads;
  threads.reserve(4);
  // Each thread sets 100 keys of its own, such as "2-17", and saves now and then, so 400 distinct
  // keys must exist at the end.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stores, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        (void)stores.set(settings, key, std::to_string(i));
        (void)stores.get(settings, key);
        if (i % 25 == 0) {
          (void)stores.save(settings);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Checked both in memory and after a fresh read of the saved file.
  EXPECT_EQ(stores.keys(settings)->size(), 400u);
  ASSERT_TRUE(stores.save(settings).has_value());
  EXPECT_EQ(SettingsStores(folder).keys(settings)->size(), 400u);
}

// The store's answer to `call`, made by `page`, through the command table: its JSON answer, or
// its error text.
std::expected<std::string, std::string> answer_of(SettingsStores* stores, bridge::Call call,
                                                  test::RecordingPage& page) {
  // A new table for each call. It holds only the store commands, bound to `stores`, which may be
  // null.
  bridge::CommandTable table;
  add_store_commands(table, stores);
  table.dispatch(std::move(call));
  const auto answers = page.answers();
  // Each call must be answered exactly once.
  if (answers.size() != 1) {
    return std::unexpected("answered " + std::to_string(answers.size()) + " times");
  }
  if (!answers[0].reply.ok) {
    // An error reply's value is a JSON string, which is parsed to get the plain text.
    return std::unexpected(nlohmann::json::parse(answers[0].reply.value).get<std::string>());
  }
  return answers[0].reply.value;
}

// One "plugin:store|<command>" call, as the page makes it: its JSON answer, or its error text.
std::expected<std::string, std::string> store_command(SettingsStores* stores, std::string_view command,
                                                      std::string_view arguments) {
  auto page = std::make_shared<test::RecordingPage>();
  // 1 and 2 fill the places of the success and error ids that a page message carries as "success"
  // and "error".
  return answer_of(
      stores,
      bridge::Call("plugin:store|" + std::string(command), records::Arguments::parse(arguments), page, 1, 2),
      *page);
}

// One whole message from the page, read by the protocol's reader: the answer, or the reader's
// refusal.
std::expected<std::string, std::string> page_message(SettingsStores& stores, std::string_view message) {
  auto page = std::make_shared<test::RecordingPage>();
  // read_page_call can refuse the whole message before any command sees it, for example one nested
  // too deep.
  auto call = bridge::read_page_call(message, page);
  if (!call) {
    return std::unexpected("the message was refused: " + call.error());
  }
  return answer_of(&stores, std::move(*call), *page);
}

TEST_F(SettingsStoresTest, AnswersTheStoreCommandsOfThePage) {
  SettingsStores stores(folder);
  // This path names the same store as `settings`, as the read after the script shows.
  const std::string path = R"("path":"zelvo-launcher-settings.json")";
  struct Step {
    std::string_view command;
    std::string arguments;
    std::string answer;
  };
  // A missing key answers null, delete answers whether the key existed, and keys lists only what
  // remains in set order. The é sent escaped comes back as the character itself.
  const Step script[] = {
      {"load", "{" + path + "}", "null"},
      {"get", "{" + path + R"(,"key":"game-region"})", "null"},
      {"has", "{" + path + R"(,"key":"game-region"})", "false"},
      {"set", "{" + path + R"(,"key":"game-region","value":{"value":"EU1"}})", "null"},
      {"set", "{" + path + R"(,"key":"n","value":[1.5,-2,null,"\u00e9"]})", "null"},
      {"set", "{" + path + R"(,"key":"gone","value":false})", "null"},
      {"get", "{" + path + R"(,"key":"game-region"})", R"({"value":"EU1"})"},
      {"get", "{" + path + R"(,"key":"n"})", R"([1.5,-2,null,"é"])"},
      {"has", "{" + path + R"(,"key":"game-region"})", "true"},
      {"delete", "{" + path + R"(,"key":"gone"})", "true"},
      {"delete", "{" + path + R"(,"key":"gone"})", "false"},
      {"keys", "{" + path + "}", R"(["game-region","n"])"},
      {"save", "{" + path + "}", "null"},
  };
  for (const auto& step : script) {
    SCOPED_TRACE(std::string(step.command) + " " + step.arguments);
    EXPECT_EQ(store_command(&stores, step.command, step.arguments), step.answer);
  }
  EXPECT_EQ(SettingsStores(folder).get(settings, "game-region"), R"({"value":"EU1"})");
}

TEST_F(SettingsStoresTest, ExplainsEveryRefusedStoreCommand) {
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view error;
  };
  // Each refusal names the argument and the full command. Type errors name the JSON kind found,
  // such as "unit value" for null.
  const Case refusals[] = {
      {"clear", R"({"path":"s.json"})", "unknown store command clear"},
      {"", "{}", "unknown store command "},
      {"get", "[]",
       "invalid args `path` for command `plugin:store|get`: the arguments are not a JSON object"},
      {"load", "{}",
       "invalid args `path` for command `plugin:store|load`: command plugin:store|load missing required key "
       "path"},
      {"save", R"({"path":7})",
       "invalid args `path` for command `plugin:store|save`: invalid type: integer `7`, expected a string"},
      {"keys", R"({"path":"../s.json"})",
       "invalid args `path` for command `plugin:store|keys`: invalid store name \"../s.json\": a store is "
       "named by a plain file name, without \"/\" or \"\\\""},
      {"get", R"({"path":"s.json"})",
       "invalid args `key` for command `plugin:store|get`: command plugin:store|get missing required key "
       "key"},
      {"has", R"({"path":"s.json","key":null})",
       "invalid args `key` for command `plugin:store|has`: invalid type: unit value, expected a string"},
      {"delete", R"({"path":"s.json","key":["k"]})",
       "invalid args `key` for command `plugin:store|delete`: invalid type: sequence, expected a string"},
      {"set", R"({"path":"s.json","key":"k"})",
       "invalid args `value` for command `plugin:store|set`: command plugin:store|set missing required key "
       "value"},
  };
  SettingsStores stores(folder);
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(store_command(&stores, c.command, c.arguments), std::unexpected(std::string(c.error)));
  }
  // Refused commands write nothing to the launcher's log.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsStoresTest, StoreCallsWithoutAStoresFolderAnswerWhy) {
  // With no stores at all, each command answers with the same reason instead of failing on the
  // null pointer.
  for (const std::string_view command : {"load", "get", "set", "save", "keys"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(store_command(nullptr, command, R"({"path":"s.json","key":"k","value":1})"),
              std::unexpected(std::string("the user's application-data folder is unknown")));
  }
}

// A value the page sets arrives already read; it is stored as the same value set from its text
// would be, byte for byte in the saved file.
TEST_F(SettingsStoresTest, AValueSetFromThePageIsStoredAsTheSameValueSetFromText) {
  // Includes a duplicate key, negative zero, the smallest positive double, and both ends of the
  // 64-bit integer range. These are values whose handling could differ between the page's pre-read
  // value and one read from text.
  const std::string value =
      R"({"a":1,"a":2,"z":-0,"tiny":5e-324,"min":-9223372036854775808,"max":18446744073709551615,)"
      R"("s":"\u00e9\n\"\\","list":[1.5,true,null,{}]})";
  SettingsStores from_text(folder / "text");
  ASSERT_TRUE(from_text.set(settings, "k", value).has_value());
  ASSERT_TRUE(from_text.save(settings).has_value());
  SettingsStores from_page(folder / "page");
  ASSERT_EQ(store_command(&from_page, "set",
                          R"({"path":"zelvo-launcher-settings.json","key":"k","value":)" + value + "}"),
            "null");
  ASSERT_TRUE(from_page.save(settings).has_value());
  // The two saved files must match byte for byte.
  EXPECT_EQ(test::read_file(folder / "page" / settings), test::read_file(folder / "text" / settings));
}

// Printing a value recurses once a level: a file holding one nested past the limit is as unreadable
// as a broken one, and kept aside by the first save; a value at the limit is read. In a child,
// where a stack overflow fails this test alone.
TEST_F(SettingsStoresTest, AFileNestedPastTheLimitIsUnreadableAndKeptAside) {
  const std::string too_deep = "a value in it is nested deeper than 128 levels";
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  // deep.json fails as a non-object before depth matters. past-the-limit.json holds 129 objects
  // under "deep", one past the bound.
  const Case cases[] = {
      {"deep.json", nested_arrays(100'000), "expected a JSON object, found array"},
      {"deep-value.json", R"({"game-region":{"value":"EU1"},"deep":)" + nested_arrays(100'000) + "}",
       too_deep},
      {"past-the-limit.json", R"({"deep":)" + nested_objects(129) + "}", too_deep},
  };
  for (const auto& c : cases) {
    test::write_file(file(c.name), c.content);
  }
  // 128 arrays under "deep" make 129 levels with the outer object, yet this file reads. The bound
  // counts the depth of the value under a key, not the file's outer object.
  test::write_file(file(), R"({"deep":)" + nested_arrays(128) + "}");

  // Reading or saving these files could overflow the stack if depth were not checked, so the
  // scenario runs in a child process.
  in_a_child([&] {
    SettingsStores stores(folder);
    EXPECT_EQ(stores.get(settings, "deep"), nested_arrays(128));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(stores.get(c.name, "deep"), std::nullopt);
      EXPECT_EQ(log.lines().back(), load_warning(file(c.name), c.error));
      ASSERT_TRUE(stores.set(c.name, "game-region", R"({"value":"US"})").has_value());
    }
    // As at exit.
    EXPECT_EQ(stores.save_all(), Texts{});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto aside = aside_files(folder, c.name);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(test::read_file(folder / aside[0]), c.content);
      // A fresh read of each new file finds only the key set in memory.
      EXPECT_EQ(SettingsStores(folder).keys(c.name), Texts{"game-region"});
    }
    EXPECT_EQ(SettingsStores(folder).get(settings, "deep"), nested_arrays(128));
  });
}

// The page's values have the file's bound: one at the limit is stored and read at the next start,
// one past it is refused by the command, and a message too deep for the protocol's reader never
// reaches a command.
TEST_F(SettingsStoresTest, AValueFromThePageNestedPastTheLimitIsRefused) {
  const auto set_message = [](const std::string& value) {
    return R"({"cmd":"plugin:store|set","args":{"path":"zelvo-launcher-settings.json","key":"deep","value":)" +
           value + R"(},"success":1,"error":2})";
  };
  // The reader's limit counts the whole message. "args" and the outer object add two levels, so
  // 1'000 levels pass the reader and meet the command's 128-level bound.
  const auto refused = std::unexpected(
      std::string("invalid args `value` for command `plugin:store|set`: nested deeper than 128 levels"));
  // 100'000 levels exceed the reader's 1024 levels and never reach the command. 128 objects are
  // exactly at the bound and are stored.
  const std::pair<std::string, std::expected<std::string, std::string>> cases[] = {
      {nested_arrays(129), refused},
      {nested_objects(129), refused},
      {nested_arrays(1'000), refused},
      {nested_arrays(100'000),
       std::unexpected(
           std::string("the message was refused: the message is nested deeper than 1024 levels"))},
      {nested_objects(128), "null"},
  };
  SettingsStores stores(folder);
  for (const auto& [value, answer] : cases) {
    SCOPED_TRACE(value.substr(0, 10) + " " + std::to_string(value.size()) + " bytes");
    EXPECT_EQ(page_message(stores, set_message(value)), answer);
  }
  ASSERT_TRUE(stores.save(settings).has_value());
  // The value at the limit survives a save and a fresh read.
  EXPECT_EQ(SettingsStores(folder).get(settings, "deep"), nested_objects(128));
}

}  // namespace
}  // namespace zelvo::shell
