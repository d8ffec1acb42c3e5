// Runs the headless command runner as a program, the way tests and benchmarks of later features do.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "support/game_fixture.hpp"
#include "support/ingest.hpp"
#include "support/mirror.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zelvo {
namespace {

// What one run of the runner left behind: its exit code, its standard output split into JSON lines
// and other lines, and its standard error kept whole so failures can print it.
struct Output {
  int exit_code;
  std::vector<nlohmann::json> lines;  // the JSON lines: events and the reply
  std::vector<std::string> printed;   // the other lines: the commands' own diagnostics
  std::string err;
};

// Runs the binary at ZELVO_INVOKE_PATH with the command name and its JSON argument text, then
// sorts standard output line by line. Any line that starts with "{" is parsed as JSON. If such a
// line does not parse, nlohmann::json::parse throws and the test fails, instead of the line being
// filed as printed text.
Output invoke(std::vector<std::string> arguments) {
  // Only the command and its arguments come from the caller; the program path goes in front to
  // make a full argv.
  arguments.insert(arguments.begin(), ZELVO_INVOKE_PATH);
  auto result = test::run_process(arguments);
  Output output{result.exit_code, {}, {}, result.err};
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // The sorting goes by the first character alone, so a diagnostic must not start with "{" or it
    // would be parsed as JSON.
    if (line.starts_with("{")) {
      output.lines.push_back(nlohmann::json::parse(line));
    } else {
      output.printed.push_back(line);
    }
  }
  return output;
}

// Every test gets a fresh empty HOME, so per-user files such as the crash-report folder under
// .local/share land in its own temporary folder. home_ is declared first so that its path exists
// before home_env_ reads it. Members are destroyed in reverse order, so the variables are restored
// before the folder goes.
class ZelvoInvoke : public ::testing::Test {
 protected:
  test::TempDir home_;
  test::ScopedEnv home_env_{"HOME", home_.path().c_str()};
  // XDG_DATA_HOME is given nullptr rather than a path here. The crash-report checks below then
  // look for the runner's data under home_/.local/share.
  test::ScopedEnv data_env_{"XDG_DATA_HOME", nullptr};
};

// A command's own failure, even an unknown command name, comes back as an {"err": ...} reply with
// exit code 0. Only arguments that are not a JSON object change the exit code; see
// RefusesArgumentsThatAreNotAJsonObject.
TEST_F(ZelvoInvoke, PrintsTheReplyAsOneJsonLine) {
  struct Case {
    std::vector<std::string> arguments;
    nlohmann::json reply;
  };
  // get_host_os is run with no argument text and is_debug_mode with "{}", so both forms are
  // expected to work. With an empty HOME there is no Steam layout, so auto-detection answers with
  // the error text.
  const Case cases[] = {
      {{"get_host_os"}, {{"ok", "windows"}}},
      {{"is_debug_mode", "{}"}, {{"ok", false}}},
      {{"nope"}, {{"err", "command nope not found"}}},
      {{"verify_install_location", R"({"gamePath":"/nonexistent"})"}, {{"ok", false}}},
      {{"find_game_install_location"},
       {{"err", "Could not auto-detect game install location! Please enter it manually."}}},
  };
  for (const auto& c : cases) {
    // The loop repeats the same assertions, so the command name labels which case failed.
    SCOPED_TRACE(c.arguments[0]);
    auto output = invoke(c.arguments);
    EXPECT_EQ(output.exit_code, 0) << output.err;
    // ASSERT rather than EXPECT, so lines[0] is never read from an empty vector.
    ASSERT_EQ(output.lines.size(), 1u);
    EXPECT_EQ(output.lines[0], c.reply);
  }
}

TEST_F(ZelvoInvoke, AnswersCountsAndNotificationsOfTheWholeCommandSet) {
  test::Mirror master;
  // The reply to get_server_player_count is the "zelvo" array of this document passed through
  // unchanged as [120, 8]; the "h1" entry is not used.
  master.serve("/stats.json", R"({"h1":{"players":5,"servers":1},"zelvo":[120,8]})");
  test::ScopedEnv master_env("ZELVO_MASTER_SERVER", master.base_url().c_str());
  // No notification service: the notification is simply not shown.
  test::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  struct Case {
    std::vector<std::string> arguments;
    nlohmann::json reply;
  };
  // A duration of -1 is accepted. 2147483648 is 2^31, one above the largest i32 (2147483647), so
  // it is refused. gameInstall given as an object without game_path fails to parse. The
  // two-element array form parses, and then the path is checked: "" gives "not set", and the
  // relative "MWR" gives "not an absolute path". Leaving out additionalContent gives a
  // missing-required-key error.
  const Case cases[] = {
      {{"get_server_player_count"}, {{"ok", {120, 8}}}},
      {{"show_notification", R"({"title":"t","text":"x","duration":-1})"}, {{"ok", nullptr}}},
      {{"show_notification", R"({"title":"t","text":"x","duration":2147483648})"},
       {{"err",
         "invalid args `duration` for command `show_notification`: invalid value: integer `2147483648`, "
         "expected i32"}}},
      {{"install_zelvo_wrapper", R"({"gameInstall":{"install_type":"STEAM"}})"},
       {{"err",
         "invalid args `gameInstall` for command `install_zelvo_wrapper`: missing field `game_path`"}}},
      {{"install_zelvo_wrapper",
        R"({"gameInstall":["","STEAM"],"gameRegion":"US2","additionalContent":false})"},
       {{"err", "the game folder is not set"}}},
      {{"update_zelvo", R"({"gameInstall":["MWR","STEAM"],"gameRegion":"US2","additionalContent":false})"},
       {{"err", "the game folder \"MWR\" is not an absolute path"}}},
      {{"check_is_zelvo_outdated",
        R"({"gameInstall":["","STEAM"],"gameRegion":"US2","additionalContent":false})"},
       {{"err", "the game folder is not set"}}},
      {{"update_zelvo", R"({"gameInstall":["/x","STEAM"],"gameRegion":"US2"})"},
       {{"err",
         "invalid args `additionalContent` for command `update_zelvo`: command update_zelvo missing required "
         "key additionalContent"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    auto output = invoke(c.arguments);
    EXPECT_EQ(output.exit_code, 0) << output.err;
    // Unlike the first table, err is printed here too, because these commands reach the fake
    // master server and the environment.
    ASSERT_EQ(output.lines.size(), 1u) << output.err;
    EXPECT_EQ(output.lines[0], c.reply);
  }
}

// Builds a Steam layout under the temporary HOME. libraryfolders.vdf lists two libraries, the
// Steam folder itself and Games/SteamLibrary, and the app id appears only under the second. That
// library holds the app manifest, whose installdir is "MWR".
TEST_F(ZelvoInvoke, FindsTheGameInASteamLibraryUnderHome) {
  const auto steam = home_ / ".local/share/Steam";
  const auto library = home_ / "Games/SteamLibrary";
  // The vdf text is assembled from the real absolute paths, because they depend on where the
  // temporary folder was made.
  test::write_file(steam / "steamapps/libraryfolders.vdf",
                   "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                       "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
                       "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"393100\"\t\t\"123\"\n\t\t}\n\t}\n}\n");
  test::write_file(library / "steamapps/appmanifest_393100.acf",
                   "\"AppState\"\n{\n\t\"appid\"\t\t\"393100\"\n\t\"installdir\"\t\t\"MWR\"\n}\n");
  auto output = invoke({"find_game_install_location"});
  EXPECT_EQ(output.exit_code, 0) << output.err;
  ASSERT_EQ(output.lines.size(), 1u);
  // The expected path is the second library joined with steamapps/common and the installdir. This
  // proves that the runner followed the library list past entry "0" and used the manifest's
  // installdir.
  EXPECT_EQ(
      output.lines[0],
      (nlohmann::json{
          {"ok", {{"game_path", (library / "steamapps/common/MWR").string()}, {"install_type", "STEAM"}}}}));
}

TEST_F(ZelvoInvoke, AnswersTheModChecksAgainstALoopbackMirror) {
  test::GameFixture fixture;
  test::Mirror mirror;
  // Every check below passes gameRegion US2 and gets its file list from this loopback mirror.
  test::ScopedEnv mirror_env("ZELVO_US_MIRROR", mirror.base_url().c_str());
  // add_file returns an indexable entry that manifest_json turns into the mirror's file list.
  // Element 2 of the executable's entry is what the version command answers, and element 1 is what
  // a changed entry reports as its size.
  const auto exe = fixture.add_file("zelvo-mod.exe", "mod executable");
  const auto a = fixture.add_file("zone/a.ff", "zone file");
  mirror.serve("/files.json", test::manifest_json({exe, a}));
  const std::string install =
      nlohmann::json{{"game_path", fixture.game_path()}, {"install_type", "STEAM"}}.dump();
  const std::string check = R"({"gameRegion":"US2","additionalContent":false,"gameInstall":)" + install + "}";

  // get_zelvo_version_number answers with element 2 of the zelvo-mod.exe entry.
  auto version = invoke({"get_zelvo_version_number", R"({"gameInstall":)" + install + "}"});
  ASSERT_EQ(version.lines.size(), 1u) << version.err;
  EXPECT_EQ(version.lines[0], (nlohmann::json{{"ok", exe[2]}}));

  // Without a local copy: the walk.
  auto walked = invoke({"check_is_zelvo_outdated", check});
  EXPECT_EQ(walked.exit_code, 0) << walked.err;
  ASSERT_EQ(walked.lines.size(), 1u) << walked.err;
  // With no local copy of the file list, the runner walks the files and finds nothing outdated:
  // [false, 0]. It also prints three non-JSON diagnostic lines.
  EXPECT_EQ(walked.lines[0], (nlohmann::json{{"ok", {false, 0}}}));
  EXPECT_EQ(walked.printed.size(), 3u);

  // With a local copy from before the mirror published a changed file.
  test::write_file(fixture.local_copy(), test::manifest_json({exe, a}));
  // The local copy keeps the old list while the mirror now serves one with a changed zone/a.ff.
  // The comparison therefore reports outdated, with the 4096 set as element 1 of the changed
  // entry.
  auto changed = a;
  changed[1] = "4096";
  changed[2] = std::string(64, 'F');
  mirror.serve("/files.json", test::manifest_json({exe, changed}));
  auto compared = invoke({"check_is_zelvo_outdated", check});
  ASSERT_EQ(compared.lines.size(), 1u) << compared.err;
  EXPECT_EQ(compared.lines[0], (nlohmann::json{{"ok", {true, 4096}}}));

  // gameRegion is left out, so the runner refuses the arguments before any comparison.
  auto bad = invoke({"check_is_zelvo_outdated", R"({"gameInstall":)" + install + "}"});
  ASSERT_EQ(bad.lines.size(), 1u);
  EXPECT_EQ(bad.lines[0],
            (nlohmann::json{{"err",
                             "invalid args `gameRegion` for command `check_is_zelvo_outdated`: "
                             "command check_is_zelvo_outdated missing required key gameRegion"}}));
}

// Every regular file below `folder`, by relative path, with its content.
std::map<std::string, std::string> tree(const std::filesystem::path& folder) {
  // Keys are paths relative to `folder`, so two game folders in different places compare equal
  // when their contents match. std::map keeps the keys sorted, so the order of the directory walk
  // does not matter. Only regular files are recorded, so empty directories do not affect a
  // comparison.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), folder).string()] = test::read_file(entry.path());
    }
  }
  return files;
}

// While an install runs, other processes' installs and checks on its folder are refused rather
// than clearing its download folder; killed, it lets go of the folder.
TEST_F(ZelvoInvoke, AnInstallKeepsOthersOutUntilKilledMidDownloadAndTheNextOneFinishesTheJob) {
  // `fixture` is the game that gets the interrupted install; `reference` gets one clean install,
  // to compare against at the end.
  test::GameFixture fixture;
  test::GameFixture reference;
  test::FaultServer mirror;
  test::ScopedEnv mirror_env("ZELVO_US_MIRROR", mirror.base_url().c_str());
  // The mirror stalls this 600 KiB file after 200 KiB, so the first install is left hanging with a
  // partial file on disk.
  const std::string exe(600 * 1024, 'x');
  const std::string zone = "zone data";
  const std::string manifest =
      test::manifest_json({fixture.entry("zone/a.ff", zone), fixture.entry("zelvo-mod.exe", exe)});
  mirror.respond_with("/files.json", test::raw_response(manifest));
  mirror.respond_with("/data/zone/a.ff", test::raw_response(zone));
  // Only the executable stalls; the zone file and the file list are served whole, so the install
  // gets as far as downloading the executable.
  mirror.respond_with("/data/zelvo-mod.exe", test::raw_response(exe),
                      test::FaultAction::stall_after(200 * 1024));
  // Builds the install arguments for a given game, so the same text can point at either fixture.
  auto install_arguments = [](const test::GameFixture& game) {
    return R"({"gameRegion":"US2","additionalContent":false,"gameInstall":)" +
           nlohmann::json{{"game_path", game.game_path()}, {"install_type", "STEAM"}}.dump() + "}";
  };

  {
    // This block scopes the environment and the child process, so the first install is gone and
    // XDG_DATA_HOME is restored before the retry below.
    test::ScopedEnv data_env("XDG_DATA_HOME", fixture.data.path().c_str());
    test::ChildProcess killed({ZELVO_INVOKE_PATH, "install_zelvo_wrapper", install_arguments(fixture)});
    const auto partial = fixture.game / "___zelvo-mod-temp/download-dir/zelvo-mod.exe";
    // Polls up to 1000 × 10 ms = 10 s until the partial file exists and is not empty, which means
    // the stalled download has started writing.
    for (int i = 0;
         i < 1000 && !(std::filesystem::exists(partial) && std::filesystem::file_size(partial) > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(partial)) << "the download never started";
    // Install and update give the same refusal, and the check gives its own. Each runs as a
    // separate process while the stalled install still holds the folder.
    const struct {
      const char* command;
      const char* error;
    } refusals[] = {
        {"install_zelvo_wrapper", "another install is already working on this game folder"},
        {"update_zelvo", "another install is already working on this game folder"},
        {"check_is_zelvo_outdated", "an install is working on this game folder"},
    };
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(refusal.command);
      auto refused = invoke({refusal.command, install_arguments(fixture)});
      ASSERT_EQ(refused.lines.size(), 1u) << refused.err;
      EXPECT_EQ(refused.lines[0], (nlohmann::json{{"err", refusal.error}}));
    }
    // None of the refused runs deleted the half-written download.
    EXPECT_TRUE(std::filesystem::exists(partial)) << "the refused runs left the download alone";
    // SIGKILL gives the install no chance to clean up. The next install must handle the leftover
    // download folder and find the folder released by the process's death.
    killed.kill_and_wait(SIGKILL);
  }
  // Replaces the stalled response with the whole file, so the retry can finish.
  mirror.respond_with("/data/zelvo-mod.exe", test::raw_response(exe));

  // The interrupted game and the untouched reference are installed the same way, each with its own
  // data folder.
  for (const auto* game : {&fixture, &reference}) {
    test::ScopedEnv data_env("XDG_DATA_HOME", game->data.path().c_str());
    auto installed = invoke({"install_zelvo_wrapper", install_arguments(*game)});
    ASSERT_FALSE(installed.lines.empty()) << installed.err;
    EXPECT_EQ(installed.lines.back(), (nlohmann::json{{"ok", true}}));
    ASSERT_GE(installed.lines.size(), 2u);
    // The line before the final reply must be a progress event in state Done with every count at
    // zero and an empty file name.
    EXPECT_EQ(installed.lines[installed.lines.size() - 2],
              (nlohmann::json{{"event", "zelvo-install-download-progress"},
                              {"payload",
                               {{"current_downloaded", 0},
                                {"total_size", 0},
                                {"state", "Done"},
                                {"file", ""},
                                {"total_size_remaining", 0}}}}));
  }
  // Equal trees mean that nothing extra is left in the interrupted game, such as its temporary
  // download folder, beyond what a clean install leaves.
  EXPECT_EQ(tree(fixture.game.path()), tree(reference.game.path()));
  EXPECT_EQ(test::read_file(fixture.game / "zelvo-mod.exe"), exe);

  test::ScopedEnv data_env("XDG_DATA_HOME", fixture.data.path().c_str());
  const std::string check =
      R"({"gameRegion":"US2","additionalContent":false,"gameInstall":)" +
      nlohmann::json{{"game_path", fixture.game_path()}, {"install_type", "STEAM"}}.dump() + "}";
  // After the retry, the check agrees that the installed files match the mirror.
  auto outdated = invoke({"check_is_zelvo_outdated", check});
  ASSERT_EQ(outdated.lines.size(), 1u) << outdated.err;
  EXPECT_EQ(outdated.lines[0], (nlohmann::json{{"ok", {false, 0}}}));
}

// Arguments that are not a JSON object make the runner exit with code 2 and print no JSON at all,
// unlike command errors, which exit 0 with an err reply.
TEST_F(ZelvoInvoke, RefusesArgumentsThatAreNotAJsonObject) {
  auto output = invoke({"get_host_os", "[1]"});
  EXPECT_EQ(output.exit_code, 2);
  EXPECT_TRUE(output.lines.empty());
}

// No telemetry settings are set here. The panic shows up only as a non-zero exit and the panic
// text on standard error.
TEST_F(ZelvoInvoke, ReportsAForcedPanicAndPrintsNoReply) {
  auto output = invoke({"force_panic"});
  EXPECT_NE(output.exit_code, 0);
  EXPECT_TRUE(output.lines.empty());
  EXPECT_NE(output.err.find("panicked at"), std::string::npos) << output.err;
  EXPECT_NE(output.err.find("Force panicked!"), std::string::npos) << output.err;
  // Without telemetry settings nothing is kept for crash reporting either.
  EXPECT_FALSE(std::filesystem::exists(home_ / ".local/share/app.zelvo.tarnwick/crash-reports"));
}

// The telemetry services of a run: a fake of each, and the settings that point the program at them.
// The waits are long so that a busy machine still delivers; each ends as soon as its work is done.
struct FakeTelemetry {
  test::IngestServer crash_reports;
  test::IngestServer usage;
  // The crash-report DSN is built from crash_reports, and the usage host points at `usage`. Both
  // servers are declared above the variables, so they exist before their addresses are read.
  test::ScopedEnv dsn{"ZELVO_SENTRY_DSN", test::fake_dsn(crash_reports).c_str()};
  test::ScopedEnv key{"ZELVO_APTABASE_APP_KEY", "A-SH-0123456789"};
  test::ScopedEnv host{"ZELVO_APTABASE_HOST", usage.base_url().c_str()};
  // 60000 ms = 60 s for each wait.
  test::ScopedEnv panic_wait{"ZELVO_PANIC_WAIT_MS", "60000"};
  test::ScopedEnv close_wait{"ZELVO_TELEMETRY_CLOSE_WAIT_MS", "60000"};
};

// Exit code 101 together with the panic text. Then exactly one usage request carrying one "panic"
// event, whose info is the message followed by a commands.cpp line:column location, and exactly
// one fatal crash report.
TEST_F(ZelvoInvoke, AForcedPanicReachesUsageAnalyticsThenCrashReporting) {
  FakeTelemetry services;
  auto output = invoke({"force_panic"});
  EXPECT_EQ(output.exit_code, 101) << output.err;
  EXPECT_NE(output.err.find("Force panicked!"), std::string::npos) << output.err;

  const auto usage = services.usage.received();
  ASSERT_EQ(usage.size(), 1u);
  const auto events = test::usage_events(usage[0].body);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["eventName"], "panic");
  const std::string info = events[0]["props"]["info"];
  EXPECT_TRUE(std::regex_match(info, std::regex(R"(Force panicked! \(.*commands\.cpp:[0-9]+:[0-9]+\))")))
      << info;

  const auto crashes = services.crash_reports.received();
  ASSERT_EQ(crashes.size(), 1u);
  const auto event = test::envelope_event(crashes[0].body);
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "zelvo-launcher@0.12.0");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "Force panicked!");
  // sequence records the order in which the fake servers received requests, which shows that usage
  // analytics is sent before the crash report.
  EXPECT_LT(usage[0].sequence, crashes[0].sequence) << "the usage event goes out before the crash report";
}

TEST_F(ZelvoInvoke, ACrashBySignalIsReportedOnceAtTheNextStart) {
  FakeTelemetry services;
  test::FaultServer master;
  // stall_after(0) sends no bytes, so get_server_player_count hangs on the master server. The
  // process can then be killed while it waits.
  master.respond_with("/stats.json", test::raw_response("{}"), test::FaultAction::stall_after(0));
  test::ScopedEnv master_env("ZELVO_MASTER_SERVER", master.base_url().c_str());
  const auto crash_folder = home_ / ".local/share/app.zelvo.tarnwick/crash-reports";
  {
    test::ChildProcess waiting({ZELVO_INVOKE_PATH, "get_server_player_count"});
    // Polls up to 6000 × 10 ms = 60 s until the stalled server has seen the request.
    for (int i = 0; i < 6000 && master.requests().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(master.requests().empty()) << "the command never asked the master server";
    // The crashed process leaves exactly one entry in the crash folder and sends nothing itself,
    // as the next three checks confirm.
    waiting.kill_and_wait(SIGSEGV);
  }
  ASSERT_TRUE(std::filesystem::exists(crash_folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(crash_folder), {}), 1);
  EXPECT_TRUE(services.crash_reports.received().empty());

  // received() counts every report so far. The count stays at 1 across both starts and the folder
  // stays empty, which shows that the report is sent once and not again by the second start.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto output = invoke({"get_host_os"});
    EXPECT_EQ(output.exit_code, 0) << output.err;
    const auto crashes = services.crash_reports.received();
    ASSERT_EQ(crashes.size(), 1u);
    const auto event = test::envelope_event(crashes[0].body);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_FALSE(event["exception"]["values"][0]["stacktrace"]["frames"].empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(crash_folder), {}), 0);
  }
}

}  // namespace
}  // namespace zelvo
