/*
 * Checks the game-location functions against real folders made in a temporary directory.
 * check_game_path and verify_install_location decide whether a folder holds h1_mp64_ship.exe.
 * find_game_install_location reads a library manifest found below HOME. launch_zelvo enters the
 * game folder and starts zelvo-mod.exe, and a recording script's files (args, cwd, done) show what
 * the started process saw. Log output is compared line for line through LogCapture, and LaunchTest
 * puts the working folder back because launch_zelvo changes it for the whole process.
 */
#include "core/game_location.hpp"

#include <gtest/gtest.h>

#include "support/child_script.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::core {
namespace {

using records::GameInstall;
using records::InstallType;

TEST(CheckGamePath, FindsTheGameExecutableOrNamesTheFolder) {
  test::TempDir dir;
  test::write_file(dir / "game/h1_mp64_ship.exe", "");
  std::filesystem::create_directories(dir / "folder-named-like-it/h1_mp64_ship.exe");
  std::filesystem::create_directories(dir / "empty");

  EXPECT_EQ(check_game_path((dir / "game").string()), std::nullopt);
  // A folder named like the executable passes too, so the check asks only that the name exists,
  // not that it is a regular file.
  EXPECT_EQ(check_game_path((dir / "folder-named-like-it").string()), std::nullopt);
  EXPECT_EQ(check_game_path((dir / "empty").string()),
            "Incorrect game path \"" + (dir / "empty").string() + "\"");
  // A Windows-style path that does not exist here is refused, and the message quotes the path
  // unchanged, backslashes included.
  EXPECT_EQ(check_game_path("C:\\Games\\MWR"), "Incorrect game path \"C:\\Games\\MWR\"");
}

TEST(VerifyInstallLocation, LogsItsFindingAndWarnsAboutAWrongFolder) {
  test::TempDir dir;
  test::write_file(dir / "h1_mp64_ship.exe", "");
  test::LogCapture capture;
  EXPECT_TRUE(verify_install_location(dir.path().string()));
  EXPECT_FALSE(verify_install_location("C:\\Games\\MWR"));
  EXPECT_FALSE(verify_install_location(""));
  // Each call logs one INFO line with its finding, and only a failed check adds a WARN line
  // carrying the same text check_game_path gives. An empty path is quoted as "".
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "INFO zelvo_launcher: h1_mp64_ship.exe exists in path? true",
                                 "INFO zelvo_launcher: h1_mp64_ship.exe exists in path? false",
                                 "WARN zelvo_launcher: Incorrect game path \"C:\\Games\\MWR\"",
                                 "INFO zelvo_launcher: h1_mp64_ship.exe exists in path? false",
                                 "WARN zelvo_launcher: Incorrect game path \"\"",
                             }));
}

TEST(FindGameInstallLocation, TellsWhyItFoundNothingOnlyInTheLog) {
  test::TempDir home;
  // HOME points at an empty temporary folder and XDG_DATA_HOME is unset, so the only library the
  // search can find is the one created below HOME further down.
  test::ScopedEnv home_env("HOME", home.path().c_str());
  test::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  const std::string not_found = "Could not auto-detect game install location! Please enter it manually.";
  {
    test::LogCapture capture;
    // Both failures hand the caller the same message, and only the log line tells a missing
    // library apart from a missing game manifest.
    EXPECT_EQ(find_game_install_location(), std::unexpected(not_found));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "INFO zelvo_launcher::zelvo::install: Couldn't locate Steam on this computer!"});
  }
  // With steamapps present but no app manifest, the library is found and the game is not.
  std::filesystem::create_directories(home / ".local/share/Steam/steamapps");
  {
    test::LogCapture capture;
    EXPECT_EQ(find_game_install_location(), std::unexpected(not_found));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "INFO zelvo_launcher::zelvo::install: Couldn't locate MWR Steam install"});
  }
  // The installdir value in the manifest names the folder below steamapps/common that is returned,
  // together with STEAM as the install type.
  test::write_file(home / ".local/share/Steam/steamapps/appmanifest_393100.acf",
                   "\"AppState\" { \"installdir\" \"Call of Duty Modern Warfare Remastered\" }");
  EXPECT_EQ(
      find_game_install_location(),
      (GameInstall{
          (home / ".local/share/Steam/steamapps/common/Call of Duty Modern Warfare Remastered").string(),
          InstallType::STEAM}));
}

// The install folder's text is read with "\" as a separator as well by every later step: an
// installdir climbing out that way named a folder outside the library, which then passed as the
// game folder.
TEST(FindGameInstallLocation, FindsNoGameFolderOutsideTheLibrary) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().c_str());
  test::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  const auto library = home / ".local/share/Steam";
  // From steamapps/common, four folders up is home/.local.
  test::write_file(home / ".local/outside/h1_mp64_ship.exe", "");
  test::write_file(library / "steamapps/common/MWR/h1_mp64_ship.exe", "");
  // Both installdir values are written with doubled backslashes in the manifest text. The first
  // climbs four folders to home/.local/outside. The second enters MWR and then climbs five times,
  // mixing both separators (common, steamapps, Steam, share, .local), and so ends at the same
  // place.
  for (const std::string_view installdir :
       {"..\\\\..\\\\..\\\\..\\\\outside", "MWR\\\\..\\\\..\\\\..\\\\../../outside"}) {
    SCOPED_TRACE(installdir);
    test::write_file(library / "steamapps/appmanifest_393100.acf",
                     "\"AppState\" { \"installdir\" \"" + std::string(installdir) + "\" }");
    const auto found = find_game_install_location();
    // On a wrong answer, the failure message shows the folder that was found and whether
    // verify_install_location would have accepted it.
    ASSERT_FALSE(found.has_value()) << "found " << found->game_path
                                    << ", which verifies: " << verify_install_location(found->game_path);
    EXPECT_EQ(found.error(), "Could not auto-detect game install location! Please enter it manually.");
  }
}

// Each launch test changes the process's working folder; this puts it back.
class LaunchTest : public ::testing::Test {
 protected:
  // The destructor body runs before members are destroyed, so the working folder is back in place
  // before dir_ and its folders are removed, even when a case fails midway.
  ~LaunchTest() override { std::filesystem::current_path(initial_); }
  // Taken when the fixture is built, before the case body changes folder.
  std::filesystem::path initial_ = std::filesystem::current_path();
  test::TempDir dir_;
};

TEST_F(LaunchTest, StartsTheModFromItsFolderWithOneArgumentAndDoesNotWait) {
  // The second name holds characters special to shells (&, ^, %, quotes, $), so the folder name
  // must reach the process unchanged for the cwd check to match.
  for (std::string name : {"plain", "a & b ^ c % d 'e' \"f\" $g"}) {
    SCOPED_TRACE(name);
    const auto game = dir_ / name;
    // Named by the length of the name (records-5 and records-24), which keeps the odd characters
    // out of the records folder.
    const auto records = dir_ / ("records-" + std::to_string(name.size()));
    std::filesystem::create_directories(records);
    test::write_recording_script(game / "zelvo-mod.exe", records);

    EXPECT_EQ(launch_zelvo({game.string(), InstallType::STEAM}), "Launched game");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(game));
    ASSERT_TRUE(test::wait_for_file(records / "args"));
    // The script writes done only after release appears, and release is written below. A done file
    // at this point would mean launch_zelvo had waited for the process to end.
    EXPECT_FALSE(std::filesystem::exists(records / "done")) << "the launcher waited for the mod";
    // Exactly one argument, -multiplayer, recorded one per line.
    EXPECT_EQ(test::read_file(records / "args"), "-multiplayer\n");
    ASSERT_TRUE(test::wait_for_file(records / "cwd"));
    EXPECT_EQ(test::read_file(records / "cwd"), std::filesystem::canonical(game).string() + "\n");
    // Releasing the script lets it finish, so no process outlives the case.
    test::write_file(records / "release", "");
    EXPECT_TRUE(test::wait_for_file(records / "done"));
  }
}

TEST_F(LaunchTest, RefusesAnUnknownInstallWithoutChangingFolderOrStartingAnything) {
  const auto records = dir_ / "records";
  std::filesystem::create_directories(records);
  test::write_recording_script(dir_ / "game/zelvo-mod.exe", records);
  // Only STEAM installs are launched, and UNKNOWN is refused before the folder changes.
  EXPECT_EQ(
      launch_zelvo({(dir_ / "game").string(), InstallType::UNKNOWN}),
      std::unexpected(std::string("Not yet implemented for \"windows\" with MWR installed via \"UNKNOWN\"")));
  EXPECT_EQ(std::filesystem::current_path(), initial_);
  // Waits briefly so that a process started despite the refusal would have had time to write its
  // args file.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(records / "args"));
}

TEST_F(LaunchTest, ReportsAFolderItCannotEnterAndAModItCannotStart) {
  // A missing folder fails at the change of folder, leaving the working folder untouched.
  EXPECT_EQ(launch_zelvo({(dir_ / "gone").string(), InstallType::STEAM}),
            std::unexpected(std::string("Couldn't access MWR directory")));
  EXPECT_EQ(std::filesystem::current_path(), initial_);

  std::filesystem::create_directories(dir_ / "no-mod");
  // An existing folder without the mod is entered before the start fails, so the working folder
  // has changed this time.
  EXPECT_EQ(launch_zelvo({(dir_ / "no-mod").string(), InstallType::STEAM}),
            std::unexpected(std::string("failed to execute process")));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir_ / "no-mod"));
}

}  // namespace
}  // namespace zelvo::core
