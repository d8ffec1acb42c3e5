/*
 * Tests check_is_zelvo_outdated against a local test mirror that serves /files.json, using a game
 * folder built by GameFixture. Each check runs the coroutine to completion on the fixture's
 * runtime and captures standard output, so the tests can assert on the lines the manifest walk
 * prints as well as on the logged lines. The answer is either an error text or a pair of an
 * outdated flag and a byte count, which is nonzero in these tests only when a local manifest copy
 * exists. The cases cover repairing the folder before any request, walking the manifest with and
 * without a local copy, refusing malformed entries, non-regular files and unusable game paths, and
 * releasing the folder while waiting on the mirror.
 */
#include "core/outdated.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <functional>
#include <sstream>
#include <thread>

#include "core/game_folder.hpp"
#include "support/async.hpp"
#include "support/game_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/mirror.hpp"

namespace zelvo::core {
namespace {

using Entry = std::vector<std::string>;
using Answer = std::expected<std::pair<bool, std::uint64_t>, std::string>;

// Publishes a manifest on the mirror, runs the check and records its printed output; each test
// arranges files through GameFixture first.
class OutdatedTest : public ::testing::Test, protected test::GameFixture {
 protected:
  // Stdout capture starts before the run and ends after it, so stdout_ holds only this check's
  // output, and each call replaces it. The install type is always Steam.
  Answer check(bool additional, std::string region = "US2") {
    testing::internal::CaptureStdout();
    auto answer = test::run(
        runtime_, check_is_zelvo_outdated(runtime_, endpoints_, {game_path(), records::InstallType::STEAM},
                                          std::move(region), additional));
    stdout_ = testing::internal::GetCapturedStdout();
    return answer;
  }

  // The lines the walk printed, without the time line's figure.
  std::vector<std::string> printed() const {
    std::vector<std::string> lines;
    std::istringstream in(stdout_);
    for (std::string line; std::getline(in, line);) {
      // Keeps "is:" and drops the figure after it: "Time elapsed in expensive_function() is: 12ms"
      // becomes "Time elapsed in expensive_function() is:", so timings never make a comparison
      // fail.
      const auto colon = line.find("is: ");
      lines.push_back(colon == std::string::npos ? line : line.substr(0, colon + 3));
    }
    return lines;
  }

  void publish(const std::vector<Entry>& entries) {
    mirror_.serve("/files.json", test::manifest_json(entries));
  }

  test::Mirror mirror_;
  // The second address is loopback port 9, where no fixture serves, so any request sent there
  // fails.
  Endpoints endpoints_{mirror_.base_url(), "http://127.0.0.1:9", ""};
  net::Runtime runtime_{2, 2};
  std::string stdout_;
};

TEST_F(OutdatedTest, RepairsTheFolderThenAnswersTheVersionErrorWithoutAskingTheMirror) {
  publish({});
  test::LogCapture capture;
  // With no executable present, the check still creates raw/video and writes the default
  // configuration, then answers the missing-file error without making any request to the mirror.
  EXPECT_EQ(check(false), std::unexpected(std::string("No such file or directory (os error 2)")));
  EXPECT_TRUE(std::filesystem::is_directory(game / "raw/video"));
  EXPECT_EQ(test::read_file(game / "players2/config_mp.cfg"), default_config_text());
  EXPECT_TRUE(mirror_.requests().empty());
  const auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "INFO zelvo_launcher::zelvo: additional_content false");
  EXPECT_EQ(lines.back(), "WARN zelvo_launcher::zelvo: No such file or directory (os error 2)");
}

TEST_F(OutdatedTest, WalksTheManifestWithoutALocalCopy) {
  const auto exe = add_file("zelvo-mod.exe", "mod");
  const auto a = add_file("zone/a.ff", "aaaa");
  const auto b = add_file("zone/b.ff", "bb");
  std::filesystem::remove(local_copy());

  publish({exe, a, b});
  // Each manifest entry that is walked prints one line, so three matching entries give three lines
  // before the time line.
  EXPECT_EQ(check(false), (Answer{std::pair{false, 0}}));
  EXPECT_EQ(printed(), (std::vector<std::string>{"!additional_content false", "!additional_content false",
                                                 "!additional_content false",
                                                 "Time elapsed in expensive_function() is:"}));
  // The walk fetches the manifest twice, so one check makes two requests.
  EXPECT_EQ(mirror_.requests().size(), 2u) << "the manifest is asked for twice";

  auto changed = a;
  changed[1] = "5";
  publish({changed, exe, b});
  // The changed entry comes first, so the walk stops after printing one line and never reaches the
  // other two entries.
  EXPECT_EQ(check(false), (Answer{std::pair{true, 0}}));
  EXPECT_EQ(printed(), (std::vector<std::string>{"!additional_content false",
                                                 "Time elapsed in expensive_function() is:"}));

  publish({});
  EXPECT_EQ(check(false), (Answer{std::pair{false, 0}}));
  // An empty manifest has nothing to differ, so the answer is not outdated and only the time line
  // is printed.
  EXPECT_EQ(printed(), std::vector<std::string>{"Time elapsed in expensive_function() is:"});
}

TEST_F(OutdatedTest, WalkComparesExecutablesByDigestAndOtherFilesBySize) {
  add_file("zelvo-mod.exe", "mod");
  std::filesystem::remove(local_copy());
  struct Case {
    std::string_view name;
    Entry entry;
    bool additional;
    bool outdated;
  };
  // Lower-casing the published digest makes the mod count as outdated, so the digest text is
  // compared without folding case.
  auto lower_digest = entry("zelvo-mod.exe", "mod");
  std::transform(lower_digest[2].begin(), lower_digest[2].end(), lower_digest[2].begin(), ::tolower);
  auto tool = add_file("bin/Tool.EXE", "tool");
  // Putting the digest in the size field makes the sizes differ. Only the size decides for an
  // upper-case .EXE, so this entry counts as outdated.
  auto tool_by_digest = tool;
  tool_by_digest[1] = tool[2];
  auto padded_size = add_file("zone/a.ff", "123");
  // The sizes are compared as text: "03" does not match the file's "3", so the entry counts as
  // outdated.
  padded_size[1] = "03";
  const Case cases[] = {
      {"optional file missing, not wanted", entry("extra/a.pak", "x", true), false, false},
      {"optional file missing, wanted", entry("extra/a.pak", "x", true), true, true},
      {"optional executable differs, not wanted", entry("extra/x.exe", "x", true), false, true},
      {"digest written in lower case", lower_digest, false, true},
      {"upper-case EXE compared by size", tool, false, false},
      {"upper-case EXE never by digest", tool_by_digest, false, true},
      {"size with a leading zero", padded_size, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish({c.entry});
    // The additional flag decides whether a missing optional file counts. An optional executable
    // that differs counts even when the flag is false.
    EXPECT_EQ(check(c.additional), (Answer{std::pair{c.outdated, 0}}));
  }
}

TEST_F(OutdatedTest, WalkLogsHowItComparesEachEntry) {
  add_file("zelvo-mod.exe", "mod");
  std::filesystem::remove(local_copy());
  const auto exe = entry("zelvo-mod.exe", "mod");
  const auto optional = entry("extra/a.pak", "x", true);
  publish({exe, optional});
  test::LogCapture capture;
  EXPECT_EQ(check(false), (Answer{std::pair{false, 0}}));
  const auto lines = capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO zelvo_launcher::zelvo: using hash to compare exe!"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO zelvo_launcher::zelvo: Skipping additional content extra/a.pak"),
            lines.end());
  // The last logged line reports the verdict.
  EXPECT_EQ(lines.back(), "INFO zelvo_launcher::zelvo: outdated? false");
}

TEST_F(OutdatedTest, WalkRefusesEntriesOfAnotherShape) {
  add_file("zelvo-mod.exe", "mod");
  std::filesystem::remove(local_copy());
  // These manifests are a bare number, an entry of four elements, a numeric name, a numeric size
  // and a null digest. Entries are numbered from 1 in the error.
  for (std::string_view manifest :
       {R"([5])", R"([["a","1","H","d"]])", R"([[1,"1","H","d","false"]])", R"([["a.ff",1,"H","d","false"]])",
        R"([["a.exe","1",null,"d","false"]])"}) {
    SCOPED_TRACE(manifest);
    mirror_.serve("/files.json", std::string(manifest));
    auto answer = check(true);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("manifest entry 1 is not a file record")) << answer.error();
  }
}

TEST_F(OutdatedTest, WalkStopsAtTheFirstEntryThatDecidesWhereverItFallsInALongManifest) {
  add_file("zelvo-mod.exe", "mod");
  std::filesystem::remove(local_copy());
  // Long enough for the sizes to be asked for in several batches; one optional file is missing.
  std::vector<Entry> entries;
  // There are 600 entries, and index 100 is an optional file that does not exist. Every other
  // entry is a real file whose size matches.
  for (int i = 0; i < 600; ++i) {
    entries.push_back(i == 100 ? entry("extra/a.pak", "x", true)
                               : add_file("zone/f" + std::to_string(i) + ".ff", "x"));
  }
  const Entry unreadable{"zone/bad.ff", "1", "H", "2026-01-01"};  // no fifth text
  auto walked = [](std::size_t count) {
    std::vector<std::string> lines(count, "!additional_content false");
    // The optional entry prints true while the others print false, even though the check passes
    // false.
    lines[100] = "!additional_content true";
    return lines;
  };
  auto with_time = [](std::vector<std::string> lines) {
    lines.push_back("Time elapsed in expensive_function() is:");
    return lines;
  };
  struct Case {
    std::string_view name;
    std::vector<std::size_t> changed;  // entries given another size
    std::optional<std::size_t> unreadable_at;
    Answer answer;
    std::vector<std::string> printed;
  };
  // The walk stops at the first entry that decides the answer. A size change at 200 ends it after
  // 201 lines, before the unreadable entry at 450. An unreadable entry at index 450 is reported as
  // entry 451, and no time line is printed then.
  const Case cases[] = {
      {"all alike", {}, std::nullopt, Answer{std::pair{false, 0}}, with_time(walked(600))},
      {"a difference before an unreadable entry",
       {200, 500},
       450,
       Answer{std::pair{true, 0}},
       with_time(walked(201))},
      {"an unreadable entry before a difference",
       {500},
       450,
       std::unexpected("manifest entry 451 is not a file record: element 4 is not a text"),
       walked(450)},
      {"the last entry differs", {599}, std::nullopt, Answer{std::pair{true, 0}}, with_time(walked(600))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = entries;
    for (std::size_t i : c.changed) {
      // The entry's size field becomes "2", which differs from the one-byte file.
      manifest[i][1] = "2";
    }
    if (c.unreadable_at) {
      manifest[*c.unreadable_at] = unreadable;
    }
    publish(manifest);
    EXPECT_EQ(check(false), c.answer);
    EXPECT_EQ(printed(), c.printed);
  }
}

TEST_F(OutdatedTest, ComparesThroughTheLocalCopyWhenThereIsOne) {
  const auto exe = add_file("zelvo-mod.exe", "mod");
  const auto a = add_file("zone/a.ff", "aaaa");
  // A local copy that matches the published manifest sends the check down the comparison path that
  // reports a byte count.
  test::write_file(local_copy(), test::manifest_json({exe, a}));

  publish({exe, a});
  EXPECT_EQ(check(false), (Answer{std::pair{false, 0}}));

  auto grown = a;
  grown[1] = "1000";
  grown[2] = std::string(64, 'A');
  publish({exe, grown});
  // The grown entry has a new size and digest, so the answer is outdated with its 1000 bytes to
  // fetch.
  EXPECT_EQ(check(false), (Answer{std::pair{true, 1000}}));

  auto empty = grown;
  empty[1] = "0";
  publish({exe, empty});
  EXPECT_EQ(check(false), (Answer{std::pair{false, 0}})) << "entries of size 0 leave nothing to fetch";
  EXPECT_NE(stdout_.find("Time elapsed in check_and_download_files() is: "), std::string::npos);

  // A 500 response with an HTML body surfaces as a JSON error, not as an up-to-date answer.
  mirror_.serve("/files.json", "<html>oops</html>", "text/html", 500);
  auto answer = check(false);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the fetched manifest is not readable: JSON was not well-formatted");
}

TEST_F(OutdatedTest, NeverTakesAnErrorPageForAnUpToDateModWithoutALocalCopy) {
  add_file("zelvo-mod.exe", "mod");
  std::filesystem::remove(local_copy());
  mirror_.serve("/files.json", "<html>502 Bad Gateway</html>", "text/html", 502);
  auto answer = check(false);
  EXPECT_EQ(answer, (Answer{std::unexpected(
                        std::string("the fetched manifest is not readable: JSON was not well-formatted"))}));
  // The body is refused before any entry is walked, so nothing is printed.
  EXPECT_EQ(stdout_, "") << "nothing was walked";
}

// Nothing that stands where a file of the mod belongs is read unless it is a regular file: a pipe
// would block the check and /dev/zero never ends. The executable and the local copy must be
// files, so anything else there is the answer; elsewhere in the walk it is no file of the mod.
TEST_F(OutdatedTest, NeverWaitsOnPipesOrDevicesWhereFilesBelong) {
  const auto exe = entry("zelvo-mod.exe", "mod");
  const auto empty = entry("zone/empty.ff", "");
  const auto tool = entry("bin/tool.exe", "tool");
  // The error names the executable with a backslash joined onto the game path.
  const std::string exe_path = game_path() + "\\zelvo-mod.exe";
  const auto pipe_at = [](const std::filesystem::path& place) {
    std::filesystem::create_directories(place.parent_path());
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
  };
  const auto zero_at = [](const std::filesystem::path& place) {
    std::filesystem::create_directories(place.parent_path());
    std::filesystem::create_symlink("/dev/zero", place);
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Entry published;
    Answer answer;
  };
  const Case cases[] = {
      {"pipe as the executable", [&] { pipe_at(game / "zelvo-mod.exe"); }, exe,
       std::unexpected(exe_path + " is not a regular file")},
      {"/dev/zero as the executable", [&] { zero_at(game / "zelvo-mod.exe"); }, exe,
       std::unexpected(exe_path + " is not a regular file")},
      {"pipe as an empty file", [&] { pipe_at(game / "zone/empty.ff"); }, empty, std::pair{true, 0}},
      {"/dev/zero as another executable", [&] { zero_at(game / "bin/tool.exe"); }, tool, std::pair{true, 0}},
      {"pipe as the local copy", [&] { pipe_at(local_copy()); }, exe,
       std::unexpected("the local manifest copy " + local_copy().string() + " is not a regular file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty game folder with no local copy.
    std::filesystem::remove_all(game.path());
    std::filesystem::remove(local_copy());
    c.arrange();
    // The executable is added only when the case has not put a pipe or a symlink in its place.
    if (!std::filesystem::is_symlink(game / "zelvo-mod.exe") &&
        !std::filesystem::exists(game / "zelvo-mod.exe")) {
      add_file("zelvo-mod.exe", "mod");
    }
    publish({c.published});
    // The run is bounded at ten seconds, so a check that blocks on a pipe or on /dev/zero shows up
    // as an empty result rather than a hung test. The lambda captures the endpoints and the game
    // path by value.
    auto answer = test::run_within(std::chrono::seconds(10), [endpoints = endpoints_,
                                                              game = game_path()](net::Runtime& runtime) {
      return check_is_zelvo_outdated(runtime, endpoints, {game, records::InstallType::STEAM}, "US2", false);
    });
    ASSERT_TRUE(answer.has_value()) << "the check is still waiting";
    EXPECT_EQ(*answer, c.answer);
  }
}

// An empty game path made the repair create zone and raw at the file-system root and write the
// configuration into the working folder; a relative one would work on the working folder too.
TEST_F(OutdatedTest, RefusesAGameFolderThatIsNotSetOrNotAbsoluteBeforeTouchingAnything) {
  publish({});
  test::TempDir working;
  test::ScopedWorkingFolder in_working(working.path());
  const struct {
    std::string game_path;
    std::string error;
  } cases[] = {
      {"", "the game folder is not set"},
      {"MWR", "the game folder \"MWR\" is not an absolute path"},
      {std::string("/\0", 2), "the game folder path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto answer = test::run(
        runtime_, check_is_zelvo_outdated(runtime_, endpoints_, {c.game_path, records::InstallType::STEAM},
                                          "US2", false));
    EXPECT_EQ(answer, (Answer{std::unexpected(c.error)}));
  }
  // The working folder stays empty, so no path was repaired relative to it.
  EXPECT_TRUE(std::filesystem::is_empty(working.path()));
  // No case reaches the mirror.
  EXPECT_TRUE(mirror_.requests().empty());
}

// The check holds the folder while it repairs and while it compares, but not while it waits for
// the mirror, so a slow mirror keeps no install out; an install that starts meanwhile is answered.
TEST_F(OutdatedTest, LetsGoOfTheFolderWhileItWaitsForTheMirror) {
  const auto exe = add_file("zelvo-mod.exe", "mod");
  std::filesystem::remove(local_copy());
  test::FaultServer slow;
  // The mirror delays its first byte by 300 ms, so the check is still waiting when the install
  // takes the folder.
  slow.respond_with("/files.json", test::raw_response(test::manifest_json({exe})),
                    test::FaultAction::slow_first_byte(std::chrono::milliseconds(300)));
  const Endpoints slow_endpoints{slow.base_url(), "http://127.0.0.1:9", ""};
  const records::GameInstall install{game_path(), records::InstallType::STEAM};
  auto checking = asio::co_spawn(runtime_.executor(),
                                 check_is_zelvo_outdated(runtime_, slow_endpoints, install, "US2", false),
                                 asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The test polls until the request arrives, which shows the check has finished the repair and is
  // now waiting on the mirror.
  while (slow.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(slow.requests().empty()) << "the check never asked the mirror";
  // What an install takes: the check must not hold the folder now.
  auto install_hold = hold_game_folder(game_path(), GameFolderUse::install);
  ASSERT_TRUE(install_hold.has_value()) << install_hold.error();
  // Once the response comes in, the check finds the install's hold and answers with that error
  // instead of a verdict.
  EXPECT_EQ(checking.get(),
            (Answer{std::unexpected(std::string("an install is working on this game folder"))}));
}

TEST_F(OutdatedTest, AnswersTheSecondRequestsFailure) {
  add_file("zelvo-mod.exe", "mod");
  // The mirror address points at a port with no fixture behind it, so the check answers with the
  // error from that request.
  endpoints_.us_mirror = "http://127.0.0.1:9";
  auto answer = check(false);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("error sending request for url (http://127.0.0.1:9/files.json)"))
      << answer.error();
}

}  // namespace
}  // namespace zelvo::core
