/*
 * Drives fetch_and_install_files, update_zelvo, install_zelvo_wrapper and check_is_zelvo_outdated
 * against a local FaultServer that serves a JSON manifest at /files.json and each file below
 * /data/. GameFixture supplies the game folder and the local manifest copy. Each case publishes a
 * Mod, runs the coroutine to completion, and then inspects the folder, the local copy, the
 * progress records, the server's requests and the log. Faults are injected per path on the server,
 * and pipes, links, case-only duplicates and overlong paths are placed in the game folder.
 * move_dir_recursive is checked on its own at the end.
 */
#include "core/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <climits>
#include <map>
#include <sstream>
#include <thread>

#include "core/outdated.hpp"
#include "records/quoted.hpp"
#include "support/async.hpp"
#include "support/game_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/mirror.hpp"
#include "support/recording_progress.hpp"

namespace zelvo::core {
namespace {

namespace fs = std::filesystem;
using Entry = std::vector<std::string>;
using records::InstallProgressState;

// Every regular file below `folder`, by relative path, with its content.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // A missing folder gives an empty map, where the iterator would throw.
  if (!fs::exists(folder)) {
    return files;
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // is_regular_file follows links, so a link to a file counts. Folders are left out, so an empty
    // folder changes nothing here.
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = test::read_file(entry.path());
    }
  }
  return files;
}

// Every entry below `folder` (folders too), by relative path, with a file's size.
std::map<std::string, std::string> everything(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Unlike tree, this throws on a missing folder and lists folders, so a left-behind empty
    // folder shows as a difference. Folders are checked first because file_size throws for them.
    entries[fs::relative(entry.path(), folder).string()] =
        entry.is_directory() ? "folder" : std::to_string(entry.file_size()) + " bytes";
  }
  return entries;
}

// A published mod: each file's path and content.
struct Mod {
  // additional takes effect only for paths that also appear in files, since publish checks
  // membership while walking files.
  Mod(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> additional = {})
      : files(std::move(files)), additional(std::move(additional)) {}
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> additional;  // paths marked as optional content
};

// GameFixture provides game, game_path() and local_copy(). The server, runtime and progress
// recorder live for one case, and stdout_ keeps what the last install() printed.
class InstallTest : public ::testing::Test, protected test::GameFixture {
 protected:
  // Publishes `mod` on `server` (the manifest and every file) and gives its manifest text.
  std::string publish(test::FaultServer& server, const Mod& mod) {
    std::vector<Entry> entries;
    for (const auto& [path, content] : mod.files) {
      const bool additional = std::ranges::find(mod.additional, path) != mod.additional.end();
      entries.push_back(entry(path, content, additional));
      // Each file is served at /data/ followed by its raw path, and a case whose path needs
      // escaping adds the escaped form itself.
      server.respond_with("/data/" + path, test::raw_response(content));
    }
    const std::string manifest = test::manifest_json(entries);
    // Publishing again replaces the earlier responses for the same paths, which lets a case switch
    // from the old release to the new one.
    server.respond_with("/files.json", test::raw_response(manifest));
    return manifest;
  }

  std::expected<void, std::string> install(bool additional = false) {
    // The install prints to stdout. Capturing keeps that out of the output and lets a case search
    // it, as for the !additional_content line.
    testing::internal::CaptureStdout();
    // test::run drives the coroutine on runtime_ until it completes.
    auto result = test::run(
        runtime_, fetch_and_install_files(runtime_, endpoints(), progress_,
                                          {game_path(), records::InstallType::STEAM}, "US2", additional));
    stdout_ = testing::internal::GetCapturedStdout();
    return result;
  }

  std::pair<bool, std::uint64_t> outdated() {
    testing::internal::CaptureStdout();
    auto answer = test::run(
        runtime_, check_is_zelvo_outdated(runtime_, endpoints(), {game_path(), records::InstallType::STEAM},
                                          "US2", false));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answer.has_value()) << answer.error();
    // A failed check counts as outdated with 0 bytes, after the EXPECT above has reported it.
    return answer.value_or(std::pair{true, 0});
  }

  // install() on a runtime and thread of their own, waiting at most `limit` (see run_within).
  std::optional<std::expected<void, std::string>> install_within(std::chrono::milliseconds limit) {
    // The lambda captures endpoints and the game path by value and owns its progress recorder
    // through a shared_ptr, so nothing it uses belongs to the fixture if it is still running past
    // the limit.
    return test::run_within(
        limit, [endpoints = endpoints(), game = game_path(),
                progress = std::make_shared<test::RecordingProgress>()](net::Runtime& runtime) {
          return fetch_and_install_files(runtime, endpoints, *progress, {game, records::InstallType::STEAM},
                                         "US2", false);
        });
  }

  // The second endpoint is a loopback address that no case serves, and the third is empty.
  Endpoints endpoints() { return {server_.base_url(), "http://127.0.0.1:9", ""}; }

  test::FaultServer server_;
  net::Runtime runtime_{2, 2};
  test::RecordingProgress progress_;
  std::string stdout_;
};

// Four files in a fixed order: an executable, a 5000-byte data file, a file two folders deep and a
// text file. That order fixes the order of the Extracting records checked below.
const Mod version_one{{{"zelvo-mod.exe", "mod executable v1"},
                       {"zone/patch.ff", std::string(5000, 'p')},
                       {"zone/english/sound/a.bin", "sound"},
                       {"readme.txt", "read me"}}};

TEST_F(InstallTest, InstallsAFreshModVerifiedWithItsRecordsAndKeepsTheManifest) {
  // Without a local copy the install walks the game folder. The parent folder is made so the copy
  // can be written afterwards.
  std::filesystem::remove(local_copy());
  std::filesystem::create_directories(local_copy().parent_path());
  const auto manifest = publish(server_, version_one);
  test::LogCapture capture;

  ASSERT_EQ(install(), (std::expected<void, std::string>{}));
  for (const auto& [path, content] : version_one.files) {
    EXPECT_EQ(test::read_file(game / path), content) << path;
  }
  // The download folder ___zelvo-mod-temp inside the game folder is removed after a success.
  EXPECT_FALSE(fs::exists(game / "___zelvo-mod-temp"));
  // The fetched manifest text is kept byte for byte as the local copy for the next run.
  EXPECT_EQ(test::read_file(local_copy()), manifest);
  // The mod's program can be started; its data files cannot.
  for (const auto& [path, content] : version_one.files) {
    const auto permissions = fs::status(game / path).permissions();
    // Only names ending in .exe get owner execute, and group write is off for every file.
    EXPECT_EQ((permissions & fs::perms::owner_exec) != fs::perms::none, path.ends_with(".exe")) << path;
    EXPECT_EQ(permissions & fs::perms::group_write, fs::perms::none) << path;
  }

  const auto records = progress_.records();
  ASSERT_FALSE(records.empty());
  // The last record is Done, with zero sizes and an empty name.
  EXPECT_EQ(records.back(), (records::InstallProgress{0, 0, InstallProgressState::Done, "", 0}));
  const auto extracting = progress_.records_in(InstallProgressState::Extracting);
  ASSERT_EQ(extracting.size(), 4u);
  // One Extracting record per file, in manifest order. The third names a.bin by its file name
  // alone, without zone/english/sound.
  EXPECT_EQ(extracting[2], (records::InstallProgress{0, 0, InstallProgressState::Extracting, "a.bin", 0}));
  for (const auto& request : server_.requests()) {
    // Every request, manifest and files alike, carries the launcher's user agent.
    EXPECT_EQ(request.user_agent, "zelvo/0.12.0");
  }
  // The output starts with the additional-content line, with the flag false here.
  EXPECT_EQ(stdout_.find("!additional_content false false\n"), 0u) << stdout_;
  const auto lines = capture.lines();
  EXPECT_NE(std::ranges::find(lines, "INFO zelvo_launcher::zelvo::install: Done installing zelvo!"),
            lines.end());
  EXPECT_NE(std::ranges::find(lines, "INFO zelvo_launcher::zelvo::install: Downloading from " +
                                         server_.base_url() + "/data/zone/patch.ff"),
            lines.end());

  // Right after the install the check finds nothing to update: not outdated, 0 bytes.
  EXPECT_EQ(outdated(), (std::pair<bool, std::uint64_t>{false, 0}));
}

TEST_F(InstallTest, CountsTheRemainingBytesDownWithTheLocalCopy) {
  const Mod old_mod{{{"a.ff", "a"}, {"b.ff", "b"}, {"c.ff", "c"}}};
  // The local copy describes the old release, so every file differs and 100 + 200 + 300 = 600
  // bytes are to be fetched.
  test::write_file(local_copy(), publish(server_, old_mod));
  const Mod new_mod{
      {{"a.ff", std::string(100, 'a')}, {"b.ff", std::string(200, 'b')}, {"c.ff", std::string(300, 'c')}}};
  publish(server_, new_mod);
  ASSERT_EQ(install(), (std::expected<void, std::string>{}));
  std::vector<std::uint64_t> remaining;
  for (const auto& record : progress_.records_in(InstallProgressState::Extracting)) {
    remaining.push_back(record.total_size_remaining);
  }
  // Each Extracting record holds what is left after its file: 600 - 100 = 500, 500 - 200 = 300,
  // 300 - 300 = 0.
  EXPECT_EQ(remaining, (std::vector<std::uint64_t>{500, 300, 0}));
  EXPECT_EQ(test::read_file(game / "c.ff"), std::string(300, 'c'));
}

TEST_F(InstallTest, WalkFetchesOnlyWhatDiffersAndPassesOverUnwantedOptionalContent) {
  std::filesystem::remove(local_copy());
  // Both extra/ entries are optional. With install(false) the .pak is passed over, yet the
  // optional .exe is still installed.
  const Mod mod{{{"kept.ff", "same"},
                 {"extra/x.pak", "optional"},
                 {"extra/tool.exe", "optional executable"},
                 {"bin/Tool.EXE", "size only"}},
                {"extra/x.pak", "extra/tool.exe"}};
  publish(server_, mod);
  test::write_file(game / "kept.ff", "same");
  // This file has the same size but other bytes and is left as it is, so for this entry the size
  // alone decides.
  test::write_file(game / "bin/Tool.EXE", "SIZE ONLY");  // same size, other bytes
  test::LogCapture capture;
  ASSERT_EQ(install(false), (std::expected<void, std::string>{}));
  EXPECT_FALSE(fs::exists(game / "extra/x.pak"));
  EXPECT_EQ(test::read_file(game / "extra/tool.exe"), "optional executable");
  EXPECT_NE(fs::status(game / "extra/tool.exe").permissions() & fs::perms::others_exec, fs::perms::none);
  EXPECT_EQ(test::read_file(game / "bin/Tool.EXE"), "SIZE ONLY");
  const auto lines = capture.lines();
  EXPECT_NE(std::ranges::find(
                lines, "INFO zelvo_launcher::zelvo::install: [DL] Skipping additional content extra/x.pak"),
            lines.end());
  // The walk logs each entry it compares, with its two sizes.
  EXPECT_NE(std::ranges::find(lines, "INFO zelvo_launcher::zelvo::install: kept.ff 4 4 false"), lines.end());
  for (const auto& record : progress_.records()) {
    // No progress record shows anything remaining.
    EXPECT_EQ(record.total_size_remaining, 0u);
  }
}

TEST_F(InstallTest, WalkComparesEachEntryWithTheFolderAsEarlierFetchesLeftIt) {
  std::filesystem::remove(local_copy());
  // The link shares its file's content: once the file is fetched, the link already matches.
  const Mod mod{{{"real.ff", "new content"}, {"alias.ff", "new content"}}};
  publish(server_, mod);
  test::write_file(game / "real.ff", "old");
  // A relative link, so it resolves to real.ff inside the game folder and reads whatever real.ff
  // holds when the walk reaches it.
  fs::create_symlink("real.ff", game / "alias.ff");
  ASSERT_EQ(install(), (std::expected<void, std::string>{}));
  EXPECT_EQ(test::read_file(game / "real.ff"), "new content");
  EXPECT_TRUE(fs::is_symlink(game / "alias.ff")) << "fetched although it matched in its turn";
  for (const auto& request : server_.requests()) {
    EXPECT_NE(request.path, "/data/alias.ff");
  }
}

TEST_F(InstallTest, FetchesPathsThatAUrlCannotCarryRaw) {
  std::filesystem::remove(local_copy());
  const Mod mod{{{"zone/a b#1?%.ff", "odd name"}}};
  publish(server_, mod);
  // Served under its percent-encoded form, in which space, #, ? and % become %20, %23, %3F and
  // %25.
  server_.respond_with("/data/zone/a%20b%231%3F%25.ff", test::raw_response("odd name"));
  ASSERT_EQ(install(), (std::expected<void, std::string>{}));
  EXPECT_EQ(test::read_file(game / "zone/a b#1?%.ff"), "odd name");
}

// A fault on the second file of an install with a local copy from an earlier version.
struct Fault {
  std::string_view name;
  // Changes the server's answer for b.txt, given the new release's content for b.txt.
  std::function<void(test::FaultServer&, const std::string& content)> inject;
  // Alters the game folder before the failing run. Does nothing by default.
  std::function<void(const fs::path& game)> arrange = [](const fs::path&) {};
  // Undoes arrange before the second run. Does nothing by default.
  std::function<void(const fs::path& game)> mend = [](const fs::path&) {};
};

TEST_F(InstallTest, EndsWithAClearErrorOnEachFaultAndTheNextInstallFinishesTheJob) {
  // b.txt stays at the top of the game folder: the folder repair of the check at the end leaves it there.
  const Mod old_mod{
      {{"zone/a.ff", "old a"}, {"b.txt", "old b"}, {"zone/c.ff", "old c"}, {"zelvo-mod.exe", "mod v1"}}};
  // b.txt grows to 20000 bytes, so a drop after 5000 bytes cuts it midway.
  const Mod new_mod{{{"zone/a.ff", "new a"},
                     {"b.txt", std::string(20000, 'b')},
                     {"zone/c.ff", "new c"},
                     {"zelvo-mod.exe", "mod v2"}}};
  const std::string b_path = "/data/b.txt";
  const Fault faults[] = {
      {"connection dropped mid-file",
       [&](test::FaultServer& s, const std::string& b) {
         // The connection closes after 5000 of the 20000 bytes.
         s.respond_with(b_path, test::raw_response(b), test::FaultAction::drop_mid_body(5000));
       }},
      {"404",
       [&](test::FaultServer& s, const std::string&) {
         // A 404 with an HTML body must not be taken for the file.
         s.respond_with(b_path, test::raw_response("<html>gone</html>", "", "404 Not Found"));
       }},
      {"wrong digest",
       [&](test::FaultServer& s, const std::string& b) {
         // Right length, wrong bytes, so only the digest check can catch it.
         s.respond_with(b_path, test::raw_response(std::string(b.size(), 'x')));
       }},
      {"top-level name taken by a folder", [](test::FaultServer&, const std::string&) {},
       [](const fs::path& game) {
         // b.txt becomes a folder holding a folder, so the new file cannot take that name.
         fs::remove(game / "b.txt");
         fs::create_directories(game / "b.txt/inside");
       },
       [](const fs::path& game) { fs::remove_all(game / "b.txt"); }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Each fault starts from the old release installed, with its manifest as the local copy.
    fs::remove_all(game.path());
    fs::create_directories(game.path());
    for (const auto& [path, content] : old_mod.files) {
      test::write_file(game / path, content);
    }
    const std::string previous_copy = publish(server_, old_mod);
    test::write_file(local_copy(), previous_copy);
    publish(server_, new_mod);
    // files[1] is b.txt, the second file of the release.
    fault.inject(server_, new_mod.files[1].second);
    fault.arrange(game.path());

    auto failed = install();
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().empty());
    // zone/a.ff comes before the fault and is already replaced. The run stops partway, but no file
    // is left partly written.
    EXPECT_EQ(test::read_file(game / "zone/a.ff"), "new a")
        << "a file installed before the fault stays whole";
    EXPECT_NE(test::read_file(game / "b.txt"), new_mod.files[1].second);
    EXPECT_FALSE(fs::exists(game / "___zelvo-mod-temp")) << "the download folder is gone with what it held";
    // The local copy still describes the old release, so the next run compares against it and
    // fetches what is still missing.
    EXPECT_EQ(test::read_file(local_copy()), previous_copy);
    // No Done record, so the failed run is never reported as finished.
    EXPECT_TRUE(progress_.records_in(InstallProgressState::Done).empty());

    // Publishing again replaces the faulty response for b.txt.
    publish(server_, new_mod);
    fault.mend(game.path());
    ASSERT_EQ(install(), (std::expected<void, std::string>{}));
    std::map<std::string, std::string> expected;
    for (const auto& [path, content] : new_mod.files) {
      expected[path] = content;
    }
    // After the second run the folder holds exactly the new release's files, nothing more.
    EXPECT_EQ(tree(game.path()), expected);
    EXPECT_EQ(outdated(), (std::pair<bool, std::uint64_t>{false, 0}));
    // Clearing the records lets the next fault's Done check see only its own run.
    progress_.clear();
  }
}

TEST_F(InstallTest, ToleratesAMissingLengthAndASlowFirstByte) {
  std::filesystem::remove(local_copy());
  const Mod mod{{{"a.ff", "no length"}, {"b.ff", "slow"}}};
  publish(server_, mod);
  // A response without Content-Length ends when the connection closes, and its body is taken as
  // the file.
  server_.respond_with("/data/a.ff", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length");
  // The first byte comes after 300 ms, and the default runtime waits that long.
  server_.respond_with("/data/b.ff", test::raw_response("slow"),
                       test::FaultAction::slow_first_byte(std::chrono::milliseconds(300)));
  ASSERT_EQ(install(), (std::expected<void, std::string>{}));
  EXPECT_EQ(test::read_file(game / "a.ff"), "no length");
  EXPECT_EQ(test::read_file(game / "b.ff"), "slow");
}

TEST_F(InstallTest, AStalledDownloadEndsTheInstallWithAnErrorAndLeavesTheGameFolderAsItWas) {
  std::filesystem::remove(local_copy());
  test::write_file(game / "zelvo-mod.exe", "mod v1");
  // The stalled file comes first: nothing of the new release is in when it fails.
  const Mod mod{{{"zelvo-mod.exe", std::string(64 * 1024, 'x')}, {"zone/a.ff", "zone data"}}};
  const std::pair<std::string_view, test::FaultAction> faults[] = {
      {"accepts and never answers", test::FaultAction::slow_first_byte(std::chrono::hours(1))},
      {"goes silent mid-file", test::FaultAction::stall_after(4096)},
      {"sends a byte every 200 ms", test::FaultAction::paced(1, std::chrono::milliseconds(200))},
  };
  for (const auto& [name, action] : faults) {
    SCOPED_TRACE(name);
    publish(server_, mod);
    // Overrides the executable's response with this round's fault. The executable is 64 KiB, and
    // stall_after(4096) stops after 4096 of its 65536 bytes.
    server_.respond_with("/data/zelvo-mod.exe", test::raw_response(mod.files[0].second), action);
    const auto before = tree(game.path());
    testing::internal::CaptureStdout();
    // Each round gets its own runtime with tight limits, and answer_within gives up after 20 s.
    const auto failed = test::answer_within(std::chrono::seconds(20), [endpoints = endpoints(),
                                                                       game = game_path()] {
      net::HttpLimits limits;
      limits.connect_timeout = std::chrono::seconds(1);
      // A transfer slower than 1024 bytes a second for a whole second is dropped. The paced fault
      // sends one byte every 200 ms, which is 5 bytes a second.
      limits.low_speed_bytes = 1024;
      limits.low_speed_time = std::chrono::seconds(1);
      net::Runtime runtime(2, 2, limits);
      test::RecordingProgress progress;
      return test::run(runtime, fetch_and_install_files(runtime, endpoints, progress,
                                                        {game, records::InstallType::STEAM}, "US2", false));
    });
    testing::internal::GetCapturedStdout();
    // No value would mean the run was still going after 20 s.
    ASSERT_TRUE(failed.has_value()) << "the install waited on the stalled download";
    // The run ended in an error.
    EXPECT_FALSE(failed->has_value());
    // Nothing moved in and nothing of the download left: the temporary folder is gone.
    EXPECT_EQ(tree(game.path()), before);
    EXPECT_FALSE(std::filesystem::exists(game / "___zelvo-mod-temp"));
  }
}

// An entry in the download folder's own name once installed "successfully", went with the folder,
// and left every later check answering outdated; one with a NUL byte was stopped by the file layer
// only, after its download was asked for.
TEST_F(InstallTest, RefusesAnEntryPathThatCannotBeInstalledWhereItSays) {
  constexpr std::string_view leaves = "would leave the download folder";
  constexpr std::string_view temporary =
      "lies in the download folder ___zelvo-mod-temp, which the install deletes";
  // Backslashes count as separators, and the download folder's name is matched regardless of case
  // and of trailing dots and spaces, so ".//___ZELVO-MOD-TEMP. \evil.bin" lands in it as well.
  const struct {
    std::string path;
    std::string_view reason;
  } cases[] = {
      {"../evil.ff", leaves},
      {"zone/../../evil.ff", leaves},
      {"/etc/evil", leaves},
      {"\\evil", leaves},
      {"C:evil", leaves},
      {"zone\\..\\evil", leaves},
      {"___zelvo-mod-temp/evil.bin", temporary},
      {"./___zelvo-mod-temp/download-dir/evil.bin", temporary},
      {".//___ZELVO-MOD-TEMP. \\evil.bin", temporary},
      {"___zelvo-mod-temp", temporary},
      {std::string("zone/evil\0.ff", 13), "holds a NUL byte"},
      {"zone/NUL", "names a Windows device"},
      {"Aux.evil.ff", "names a Windows device"},
      {"zone/evil.ff.", "has a name ending in a dot or a space, which Windows drops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove(local_copy());
    server_.clear_requests();
    // first.ff is listed before the refused entry.
    const Mod mod{{{"first.ff", "first"}, {c.path, "evil"}}};
    // JSON carries a NUL byte only as an escape.
    std::string manifest = publish(server_, mod);
    // Serves the manifest again with the raw byte replaced by its escape.
    if (const auto nul = manifest.find('\0'); nul != std::string::npos) {
      manifest.replace(nul, 1, "\\u0000");
      server_.respond_with("/files.json", test::raw_response(manifest));
    }
    auto result = install();
    // The error quotes the path with debug_quoted and then gives the reason.
    EXPECT_EQ(result, (std::expected<void, std::string>{std::unexpected("the manifest entry path " +
                                                                        records::debug_quoted(c.path) + " " +
                                                                        std::string(c.reason))}));
    // The entry listed before the refused one ends up installed.
    EXPECT_EQ(test::read_file(game / "first.ff"), "first");
    EXPECT_FALSE(fs::exists(game.path().parent_path() / "evil.ff"));
    for (const auto& request : server_.requests()) {
      // No download was asked for under the refused path.
      EXPECT_EQ(request.path.find("evil"), std::string::npos);
    }
    // A refused run leaves no local copy, so the next run still walks the whole folder.
    EXPECT_FALSE(fs::exists(local_copy()));
  }
  // Names that only look like refused ones pass: .. inside a name, the download folder's name
  // below zone/, or that name with more characters after it.
  for (std::string_view path : {"a..b/c.ff", "zone/..x", "x/x", "zone/___zelvo-mod-temp/x.bin",
                                "___zelvo-mod-temp-2/x.bin", "___zelvo-mod-temp_/x.bin"}) {
    EXPECT_EQ(entry_path_refusal(path), std::nullopt) << path;
  }
}

// Two entries whose paths differ only in case are one file where the mod runs: which one it gets
// depends on the order of the install. Refused for the whole manifest before anything is fetched.
TEST_F(InstallTest, RefusesEntryPathsThatDifferOnlyInCase) {
  // Zone/English/A.ff and zone\english/a.FF are one path once backslashes count as separators and
  // case is ignored.
  const Mod mod{{{"first.ff", "first"}, {"Zone/English/A.ff", "one"}, {"zone\\english/a.FF", "other"}}};
  // Refused both when walking the folder and when comparing with a local copy that holds neither
  // entry.
  for (const bool with_copy : {false, true}) {
    SCOPED_TRACE(with_copy ? "with a local copy" : "walking the manifest");
    fs::remove_all(game.path());
    fs::create_directories(game.path());
    std::filesystem::remove(local_copy());
    if (with_copy) {
      test::write_file(local_copy(), publish(server_, Mod{{{"first.ff", "first"}}}));
    }
    publish(server_, mod);
    // The first of the two is in place already: still one file for two entries.
    test::write_file(game / "Zone/English/A.ff", "one");
    server_.clear_requests();
    // The later entry is the one named, its backslash escaped by the quoting.
    EXPECT_EQ(install(), (std::expected<void, std::string>{std::unexpected(
                             "the manifest entry path \"zone\\\\english/a.FF\" differs only in case from "
                             "\"Zone/English/A.ff\"")}));
    EXPECT_FALSE(fs::exists(game / "first.ff"));
    EXPECT_FALSE(fs::exists(game / "___zelvo-mod-temp"));
    for (const auto& request : server_.requests()) {
      // No request went to /data/, only the manifest was asked for.
      EXPECT_FALSE(request.path.starts_with("/data/")) << request.path;
    }
  }
  // The same file written differently is no second file.
  std::filesystem::remove(local_copy());
  // zone//a.ff names the same file as zone/a.ff in the same case, so it is no conflict and the
  // install succeeds.
  publish(server_, Mod{{{"zone/a.ff", "a"}, {"zone//a.ff", "a"}}});
  EXPECT_EQ(install(), (std::expected<void, std::string>{}));
}

// A path the system cannot hold failed with "File name too long" and left the download folder
// behind. A failed run leaves the game folder as it found it, and the check answers as before.
TEST_F(InstallTest, LeavesTheGameFolderAsItWasWhenAPathIsTooLongForTheSystem) {
  std::string too_deep;
  // Adds 200-character segments plus "/" until the path exceeds PATH_MAX. With Linux's 4096 that
  // takes 21 segments, or 4221 characters.
  while (too_deep.size() <= PATH_MAX) {
    too_deep += std::string(200, 'd') + "/";
  }
  // One name a byte over NAME_MAX, and one path over PATH_MAX.
  const std::string paths[] = {"zone/" + std::string(NAME_MAX + 1, 'n') + ".ff", too_deep + "x.ff"};
  const Mod installed{{{"zelvo-mod.exe", "mod v1"}, {"zone/a.ff", "a"}}};
  for (const bool with_copy : {false, true}) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(with_copy ? "with a local copy, " : "walking, ") + path.substr(0, 8));
      fs::remove_all(game.path());
      fs::create_directories(game.path());
      for (const auto& [file, content] : installed.files) {
        test::write_file(game / file, content);
      }
      std::filesystem::remove(local_copy());
      if (with_copy) {
        test::write_file(local_copy(), publish(server_, installed));
      }
      // The release adds the long path to the two installed files.
      publish(server_, Mod{{installed.files[0], installed.files[1], {path, "long"}}});
      // Before the run the check finds the release outdated, and it must give the same answer
      // after the failed run.
      const auto before = outdated();
      EXPECT_TRUE(before.first);
      // everything lists folders too, so a folder made and left behind by the run would show.
      const auto folder = everything(game.path());

      const auto failed = install();
      ASSERT_FALSE(failed.has_value());
      // The system's error text reaches the caller.
      EXPECT_NE(failed.error().find("File name too long"), std::string::npos) << failed.error();
      // Not even an empty folder is left behind.
      EXPECT_EQ(everything(game.path()), folder);
      EXPECT_EQ(outdated(), before);
    }
  }
}

TEST_F(InstallTest, ClearsLeftoversOfAnEarlierRunInsteadOfMovingThemIn) {
  // A partial executable left in the download folder by an earlier run.
  test::write_file(game / "___zelvo-mod-temp/download-dir/zelvo-mod.exe", "partial, never verified");
  const Mod mod{{{"zone/a.ff", "a"}}};
  test::write_file(local_copy(), publish(server_, mod));
  test::write_file(game / "zone/a.ff", "a");
  // Nothing to fetch: the run ends at once, removing the leftovers.
  ASSERT_EQ(install(), (std::expected<void, std::string>{}));
  EXPECT_FALSE(fs::exists(game / "___zelvo-mod-temp"));
  // The leftover was not moved into the game folder.
  EXPECT_FALSE(fs::exists(game / "zelvo-mod.exe"));
  // A run with nothing to fetch records a single progress entry.
  EXPECT_EQ(progress_.records().size(), 1u);

  // Something to fetch: the leftovers go before the first download.
  test::write_file(game / "___zelvo-mod-temp/download-dir/zelvo-mod.exe", "partial, never verified");
  // Removing zone/a.ff makes one download needed.
  fs::remove(game / "zone/a.ff");
  ASSERT_EQ(install(), (std::expected<void, std::string>{}));
  EXPECT_FALSE(fs::exists(game / "zelvo-mod.exe"));
  EXPECT_EQ(test::read_file(game / "zone/a.ff"), "a");
}

// A pipe or a device where a file of the mod belongs is not that file: the walk takes it for a
// mismatch without reading it, and the install puts the verified file in its place.
TEST_F(InstallTest, ReplacesPipesAndDevicesWhereModFilesBelong) {
  std::filesystem::remove(local_copy());
  const Mod mod{{{"zelvo-mod.exe", "mod executable"}, {"zone/empty.ff", ""}, {"bin/tool.exe", "tool"}}};
  publish(server_, mod);
  fs::create_directories(game / "zone");
  fs::create_directories(game / "bin");
  ASSERT_EQ(::mkfifo((game / "zelvo-mod.exe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((game / "zone/empty.ff").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", game / "bin/tool.exe");

  // Capped at 10 s, on a runtime of its own, because reading any of the three could block for
  // ever.
  const auto installed = install_within(std::chrono::seconds(10));
  ASSERT_TRUE(installed.has_value()) << "the install is still waiting";
  EXPECT_EQ(*installed, (std::expected<void, std::string>{}));
  for (const auto& [path, content] : mod.files) {
    SCOPED_TRACE(path);
    // symlink_status looks at the entry itself, so the link to /dev/zero must have been replaced
    // by a regular file, not left pointing at one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / path)));
    EXPECT_EQ(test::read_file(game / path), content);
  }
  EXPECT_EQ(outdated(), (std::pair<bool, std::uint64_t>{false, 0}));
}

TEST_F(InstallTest, RefusesToCompareWithALocalCopyThatIsAPipe) {
  publish(server_, Mod{{{"a.ff", "a"}}});
  std::filesystem::remove(local_copy());
  // A pipe at the local copy's path. Opening it for reading would wait for a writer.
  ASSERT_EQ(::mkfifo(local_copy().c_str(), 0600), 0);
  const auto installed = install_within(std::chrono::seconds(10));
  ASSERT_TRUE(installed.has_value()) << "the install is still waiting";
  // The error names the copy's path.
  EXPECT_EQ(*installed,
            std::unexpected("the local manifest copy " + local_copy().string() + " is not a regular file"));
  EXPECT_FALSE(fs::exists(game / "a.ff"));
}

// An empty game path made the install write its files below "/"; a relative one would write them
// below the working folder.
TEST_F(InstallTest, RefusesAGameFolderThatIsNotSetOrNotAbsoluteBeforeFetchingAnything) {
  std::filesystem::remove(local_copy());
  publish(server_, Mod{{{"a.ff", "a"}}});
  test::TempDir working;
  // The working folder is a fresh empty folder, so any file written relative to it would show.
  test::ScopedWorkingFolder in_working(working.path());
  for (const auto& [game_path, error] :
       {std::pair<std::string, std::string>{"", "the game folder is not set"},
        {"MWR", "the game folder \"MWR\" is not an absolute path"}}) {
    SCOPED_TRACE(error);
    const records::GameInstall install{game_path, records::InstallType::STEAM};
    EXPECT_EQ(
        test::run(runtime_, fetch_and_install_files(runtime_, endpoints(), progress_, install, "US2", false)),
        (std::expected<void, std::string>{std::unexpected(error)}));
    // update_zelvo refuses with the same messages as fetch_and_install_files.
    EXPECT_EQ(test::run(runtime_, update_zelvo(runtime_, endpoints(), progress_, install, "US2", false)),
              (std::expected<bool, std::string>{std::unexpected(error)}));
  }
  EXPECT_TRUE(fs::is_empty(working.path()));
  EXPECT_TRUE(server_.requests().empty());
  // No request and no progress: the folder is checked before anything else happens.
  EXPECT_TRUE(progress_.records().empty());
}

// Two runs at once each cleared and filled the one download folder, so one could move the other's
// half-written file into the game folder. The second is refused while the first holds the folder.
TEST_F(InstallTest, RefusesASecondRunOnTheFolderWhileTheFirstIsMidDownload) {
  std::filesystem::remove(local_copy());
  const Mod mod{{{"zone/a.ff", "zone data"}, {"zelvo-mod.exe", std::string(100 * 1024, 'x')}}};
  publish(server_, mod);
  // A second server whose executable stalls after 20 KiB of 100 KiB, so the first run stays
  // mid-download.
  auto stalling = std::make_unique<test::FaultServer>();
  publish(*stalling, mod);
  stalling->respond_with("/data/zelvo-mod.exe", test::raw_response(mod.files[1].second),
                         test::FaultAction::stall_after(20 * 1024));
  test::RecordingProgress first_progress;
  const records::GameInstall install_of_game{game_path(), records::InstallType::STEAM};
  const Endpoints stalling_endpoints{stalling->base_url(), "http://127.0.0.1:9", ""};
  // Starts the first run on runtime_ without waiting. first.get() collects its answer later.
  auto first = asio::co_spawn(
      runtime_.executor(),
      fetch_and_install_files(runtime_, stalling_endpoints, first_progress, install_of_game, "US2", false),
      asio::use_future);
  const auto partial = game / "___zelvo-mod-temp/download-dir/zelvo-mod.exe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms, for up to 10 s, until the first run has written part of the executable into
  // the download folder.
  while (!(fs::exists(partial) && fs::file_size(partial) > 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(partial)) << "the first download never started";

  // This run uses the fixture's server, which answers everything, so only the first run's hold on
  // the folder can refuse it.
  EXPECT_EQ(install(), (std::expected<void, std::string>{
                           std::unexpected("another install is already working on this game folder")}));
  EXPECT_EQ(
      test::run(runtime_, update_zelvo(runtime_, endpoints(), progress_, install_of_game, "US2", false)),
      (std::expected<bool, std::string>{
          std::unexpected("another install is already working on this game folder")}));
  testing::internal::CaptureStdout();
  // The check is refused as well, with a message of its own.
  EXPECT_EQ(
      test::run(runtime_, check_is_zelvo_outdated(runtime_, endpoints(), install_of_game, "US2", false)),
      (std::expected<std::pair<bool, std::uint64_t>, std::string>{
          std::unexpected("an install is working on this game folder")}));
  testing::internal::GetCapturedStdout();
  // None of the three refused calls reached the server or recorded progress.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(progress_.records().empty());
  EXPECT_TRUE(fs::exists(partial)) << "the refused runs left the first run's download alone";
  EXPECT_FALSE(fs::exists(game / "zelvo-mod.exe"));

  stalling.reset();  // breaks the first run's download off
  // The first run ends in an error, and the install below then finds the folder free.
  EXPECT_FALSE(first.get().has_value());
  EXPECT_FALSE(fs::exists(game / "zelvo-mod.exe"));
  ASSERT_EQ(install(), (std::expected<void, std::string>{}));
  EXPECT_EQ(test::read_file(game / "zelvo-mod.exe"), mod.files[1].second);
  EXPECT_EQ(outdated(), (std::pair<bool, std::uint64_t>{false, 0}));
}

TEST_F(InstallTest, NeverReportsAnInstallThatDidNotHappen) {
  std::filesystem::remove(local_copy());
  // A 503 with an HTML body stands in place of the manifest.
  server_.respond_with("/files.json",
                       test::raw_response("<html>maintenance</html>", "", "503 Service Unavailable"));
  auto result = install();
  ASSERT_FALSE(result.has_value());
  // The error reports the body as JSON that could not be read.
  EXPECT_EQ(result.error(), "the fetched manifest is not readable: JSON was not well-formatted");
  // Neither a local copy nor any progress is left.
  EXPECT_FALSE(fs::exists(local_copy()));
  EXPECT_TRUE(progress_.records().empty());
}

TEST_F(InstallTest, WrapperNamesTheProgramFilesFolderOnlyForAFailureBelowIt) {
  struct Case {
    std::string game_path;
    bool program_files;
  };
  // Only a path beginning C:\Program Files\, in any case, gets the special message. The (x86)
  // folder, forward slashes and other drives do not.
  const Case cases[] = {
      {"C:\\Program Files\\MWR", true},
      {"c:\\PROGRAM FILES\\x", true},
      {"C:\\Program Files (x86)\\MWR", false},
      {"C:/Program Files/MWR", false},
      {"D:\\Games\\MWR", false},
  };
  // Both endpoints are unreachable, so any run that gets as far as fetching fails.
  Endpoints nowhere{"http://127.0.0.1:9", "http://127.0.0.1:9", ""};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game_path);
    auto answer =
        test::run(runtime_, install_zelvo_wrapper(runtime_, nowhere, progress_,
                                                  {c.game_path, records::InstallType::STEAM}, "US2", false));
    ASSERT_FALSE(answer.has_value());
    if (c.program_files) {
      EXPECT_EQ(answer.error(),
                "Cannot install to C install path, please move your MWR to a different install location.");
    } else {
      // Windows paths are relative here, and refused as such.
      EXPECT_TRUE(answer.error().ends_with("is not an absolute path")) << answer.error();
    }
  }
  // A valid folder with an unreachable server reports the request failure as a manifest error, not
  // the Program Files message.
  auto unreachable =
      test::run(runtime_, install_zelvo_wrapper(runtime_, nowhere, progress_,
                                                {game_path(), records::InstallType::STEAM}, "US2", false));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().starts_with("the fetched manifest is not readable: error sending request"))
      << unreachable.error();

  // A successful install below that folder is a success.
  std::filesystem::remove(local_copy());
  publish(server_, Mod{{{"a.ff", "a"}}});
  // On this system the whole name is a single folder below the game folder, backslashes and all.
  const std::string below = (game / "C:\\Program Files\\MWR").string();
  test::LogCapture capture;
  auto answer = test::run(runtime_, update_zelvo(runtime_, endpoints(), progress_,
                                                 {below, records::InstallType::STEAM}, "US2", false));
  // true: the update was carried out.
  EXPECT_EQ(answer, true);
  const auto lines = capture.lines();
  ASSERT_GE(lines.size(), 3u);
  // The first three log lines announce the update and the install, then give the path quoted.
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 3),
      (std::vector<std::string>{"INFO zelvo_launcher::zelvo::install: Updating ZELVO",
                                "INFO zelvo_launcher::zelvo::install: Running zelvo-mod install",
                                "INFO zelvo_launcher::zelvo::install: Install path \"" + below + "\""}));
}

TEST(MoveDirRecursive, MergesFoldersAndReplacesFiles) {
  test::TempDir dir;
  test::write_file(dir / "from/zone/a.ff", "new a");
  test::write_file(dir / "from/zone/deep/b.ff", "b");
  test::write_file(dir / "from/top.txt", "top");
  test::write_file(dir / "to/zone/a.ff", "old a");
  test::write_file(dir / "to/zone/other.ff", "untouched");
  // Files in from replace those in to, folders are merged, and files found only in to stay.
  ASSERT_TRUE(move_dir_recursive((dir / "from").string(), (dir / "to").string()).has_value());
  EXPECT_EQ(tree(dir / "to"), (std::map<std::string, std::string>{{"top.txt", "top"},
                                                                  {"zone/a.ff", "new a"},
                                                                  {"zone/deep/b.ff", "b"},
                                                                  {"zone/other.ff", "untouched"}}));
  // Only the contents move. from itself stays behind, empty.
  EXPECT_TRUE(fs::exists(dir / "from"));
  EXPECT_TRUE(fs::is_empty(dir / "from"));

  // A file named zone where the target holds a folder zone cannot be moved, and the call fails.
  test::write_file(dir / "from2/zone", "a file where the target has a folder");
  EXPECT_FALSE(move_dir_recursive((dir / "from2").string(), (dir / "to").string()).has_value());
}

}  // namespace
}  // namespace zelvo::core
