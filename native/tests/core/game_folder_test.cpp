/*
 * Tests the game-folder routines: validating the folder path, holding a folder so installs exclude
 * each other, and repair_game_folder, which builds a missing zone, raw/video and default
 * configuration and sorts top-level archives, videos and language folders into place; the default
 * configuration text is checked as well. Results are checked on disk and through the warning lines
 * captured by LogCapture, whose expected text is built with warning, quoted_path and moved, so
 * every path appears in its quoted log form. InOrderGameFolder provides a folder that repair has
 * nothing to build in, so a test sees only the lines its own files cause, followed by the config
 * path line.
 */
#include "core/game_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::core {
namespace {

namespace fs = std::filesystem;
using records::GameInstall;
using records::InstallType;

// The level and target that begin every line these routines log.
constexpr std::string_view prefix = "WARN zelvo_launcher::zelvo: ";

std::string warning(std::string_view message) {
  return std::string(prefix) + std::string(message);
}

// The quoted log form of a path text holding no characters that need escaping besides "\".
std::string quoted_path(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only backslashes are doubled; for example, a\b becomes "a\\b". A path holding quotes or
    // control characters needs the escaping test instead.
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return out + "\"";
}

// The source and the destination are both written in quoted form, in that order.
std::string moved(std::string_view from, std::string_view to) {
  return warning("Moved " + quoted_path(from) + " to " + quoted_path(to));
}

// Every repair here runs as a STEAM install; the tests vary only the path.
void repair(const std::string& game) {
  repair_game_folder(GameInstall{game, InstallType::STEAM});
}

// A game folder that repair leaves alone: zone, raw/video and a configuration exist.
class InOrderGameFolder : public ::testing::Test {
 protected:
  // Creates zone, raw/video and players2/config_mp.cfg, so repair logs no creation lines and
  // writes no configuration.
  InOrderGameFolder() : game((dir / "game").string()) {
    // Escaping is checked on its own; here every path text must read the same quoted.
    EXPECT_EQ(game.find_first_of("\\\"'\t\n\r"), std::string::npos) << game;
    fs::create_directories(dir / "game/zone");
    fs::create_directories(dir / "game/raw/video");
    test::write_file(dir / "game/players2/config_mp.cfg", "seta 0x00000001 \"mine\"\n");
  }

  // Joins a relative path under the game folder.
  fs::path at(std::string_view relative) const { return dir / "game" / relative; }
  // Repair builds the config path by appending backslash-joined players2 and config_mp.cfg to the
  // game text as given, and then logs it quoted.
  std::string config_line() const {
    return warning("config path " + quoted_path(game + "\\players2\\config_mp.cfg"));
  }

  // dir must stay declared before game: the constructor builds game from dir, and members
  // initialise in declaration order.
  test::TempDir dir;
  std::string game;
};

// A drive-letter path counts as not absolute here, while a path starting with either kind of slash
// is accepted; a path text in an error shows its backslashes doubled.
TEST(ValidateGameFolderPath, AcceptsOnlyAbsolutePathsThatAreSet) {
  const struct {
    std::string path;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", "the game folder is not set"},
      {"games/MWR", "the game folder \"games/MWR\" is not an absolute path"},
      {".", "the game folder \".\" is not an absolute path"},
      {"C:\\Games\\MWR", "the game folder \"C:\\\\Games\\\\MWR\" is not an absolute path"},
      {std::string("/games\0/MWR", 11), "the game folder path holds a NUL byte"},
      {"/games/MWR", ""},
      {"\\games\\MWR", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = validate_game_folder_path(c.path);
    EXPECT_EQ(answer.has_value() ? "" : answer.error(), c.error);
  }
}

TEST(RepairGameFolder, TouchesNothingForAGamePathThatIsNotSetOrNotAbsolute) {
  test::TempDir working;
  // Working from an empty folder means that if the relative "game" were acted on, it would appear
  // there and fs::is_empty would fail.
  test::ScopedWorkingFolder in_working(working.path());
  test::LogCapture capture;
  repair("");
  repair("game");
  EXPECT_TRUE(fs::is_empty(working.path()));
  // One warning per refused call, in call order, and no other lines.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 warning("the game folder is not set"),
                                 warning("the game folder \"game\" is not an absolute path"),
                             }));
}

TEST(HoldGameFolder, KeepsInstallsApartFromEverythingButChecksFromEachOther) {
  test::TempDir dir;
  const std::string game = dir.path().string();
  const struct {
    GameFolderUse first;
    GameFolderUse second;
    std::string error;  // of the second; empty: held too
  } cases[] = {
      {GameFolderUse::install, GameFolderUse::install,
       "another install is already working on this game folder"},
      {GameFolderUse::check, GameFolderUse::install,
       "another install is already working on this game folder"},
      {GameFolderUse::install, GameFolderUse::check, "an install is working on this game folder"},
      {GameFolderUse::check, GameFolderUse::check, ""},
  };
  // first and second go out of scope at the end of each pass, so every case starts with the folder
  // unheld.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.empty() ? "two checks" : c.error);
    auto first = hold_game_folder(game, c.first);
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = hold_game_folder(game, c.second);
    EXPECT_EQ(second.has_value() ? "" : second.error(), c.error);
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "holding writes nothing into the folder";
}

TEST(HoldGameFolder, CreatesAMissingFolderAndNamesWhatIsNoFolder) {
  test::TempDir dir;
  test::write_file(dir / "file", "");
  EXPECT_TRUE(hold_game_folder((dir / "missing/game").string(), GameFolderUse::install).has_value());
  EXPECT_TRUE(fs::is_directory(dir / "missing/game"));
  const auto file = (dir / "file").string();
  auto held = hold_game_folder(file, GameFolderUse::check);
  ASSERT_FALSE(held.has_value());
  // The error quotes the path and appends the system's own text for the failure.
  EXPECT_EQ(held.error(),
            "the game folder " + quoted_path(file) + " cannot be locked: Not a directory (os error 20)");
}

TEST(RepairGameFolder, BuildsAMissingGameFolderWithItsDefaultConfiguration) {
  test::TempDir dir;
  const auto game = (dir / "missing/game").string();
  test::LogCapture capture;
  repair(game);

  EXPECT_TRUE(fs::is_directory(dir / "missing/game/zone"));
  EXPECT_TRUE(fs::is_directory(dir / "missing/game/raw/video"));
  EXPECT_EQ(test::read_file(dir / "missing/game/players2/config_mp.cfg"), default_config_text());
  // Lines come in a fixed order: the three folders, then the config path, then the notice that the
  // file is being created.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 warning("zone path needs creating!"),
                                 warning("raw path needs creating!"),
                                 warning("raw/video path needs creating!"),
                                 warning("config path " + quoted_path(game + "\\players2\\config_mp.cfg")),
                                 warning("Config file does not exist. Creating config file"),
                             }));
}

TEST(RepairGameFolder, CreatesOnlyTheFoldersThatAreMissingAndTakesAFileForMissing) {
  test::TempDir dir;
  fs::create_directories(dir / "game/zone");
  test::write_file(dir / "game/raw", "not a folder");
  test::LogCapture capture;
  repair((dir / "game").string());

  const auto lines = capture.lines();
  ASSERT_GE(lines.size(), 2u);
  // raw cannot be created over the file, and neither can raw/video below it.
  EXPECT_EQ(lines[0], warning("raw path needs creating!"));
  EXPECT_EQ(lines[1], warning("raw/video path needs creating!"));
  EXPECT_EQ(test::read_file(dir / "game/raw"), "not a folder");
}

TEST_F(InOrderGameFolder, SortsTopLevelArchivesAndVideosAndLeavesEverythingElse) {
  test::write_file(at("maps.ff"), "new maps");
  test::write_file(at("zone/maps.ff"), "old maps");
  test::write_file(at("patch.pak"), "patch");
  test::write_file(at("ui.patch.ff"), "ui");
  test::write_file(at("intro.bik"), "intro");
  test::write_file(at("extra.pak/inside.bin"), "inside");
  // Only an exact lower-case .ff, .pak or .bik suffix after a non-empty stem moves; upper-case
  // suffixes, a bare ".ff", a trailing dot and a further suffix all stay.
  for (const char* stays : {"MAPS.FF", "notes.txt", ".ff", "ff", "trailing.", "clip.BIK", "maps.ff.bak"}) {
    test::write_file(at(stays), stays);
  }
  test::LogCapture capture;
  repair(game);

  // A top-level file replaces a file of the same name already in zone.
  EXPECT_EQ(test::read_file(at("zone/maps.ff")), "new maps");
  EXPECT_EQ(test::read_file(at("zone/patch.pak")), "patch");
  EXPECT_EQ(test::read_file(at("zone/ui.patch.ff")), "ui");
  EXPECT_EQ(test::read_file(at("raw/video/intro.bik")), "intro");
  // A folder named like an archive moves whole, with its contents.
  EXPECT_EQ(test::read_file(at("zone/extra.pak/inside.bin")), "inside");
  for (const char* gone : {"maps.ff", "patch.pak", "ui.patch.ff", "intro.bik", "extra.pak"}) {
    EXPECT_FALSE(fs::exists(at(gone))) << gone;
  }
  for (const char* stays : {"MAPS.FF", "notes.txt", ".ff", "ff", "trailing.", "clip.BIK", "maps.ff.bak"}) {
    EXPECT_EQ(test::read_file(at(stays)), stays);
  }

  // Listing order is the file system's, so the moves are compared as a set; the configuration
  // line always comes last.
  auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), config_line());
  lines.pop_back();
  // Repair appends zone after a slash and then the entry name after a backslash; the video target
  // mixes separators in the same way.
  const auto zone = game + "/zone";
  EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
            (std::multiset<std::string>{
                moved(game + "\\maps.ff", zone + "\\maps.ff"),
                moved(game + "\\patch.pak", zone + "\\patch.pak"),
                moved(game + "\\ui.patch.ff", zone + "\\ui.patch.ff"),
                moved(game + "\\extra.pak", zone + "\\extra.pak"),
                moved(game + "\\intro.bik", game + "/raw/video\\intro.bik"),
            }));
}

TEST_F(InOrderGameFolder, LeavesAnEntryWhoseNameIsTakenByAFolderInTheTarget) {
  struct Case {
    const char* entry;   // at the top level
    const char* target;  // a folder there already
    bool entry_is_folder;
    bool target_is_empty;  // an empty folder is not replaced either
  };
  const Case cases[] = {
      {"maps.ff", "zone/maps.ff", false, false},
      {"intro.bik", "raw/video/intro.bik", false, false},
      {"extra.pak", "zone/extra.pak", true, false},
      {"empty.pak", "zone/empty.pak", true, true},
  };
  // For a folder entry, the file that proves nothing moved sits inside it.
  const auto mine = [&](const Case& c) { return c.entry_is_folder ? at(c.entry) / "mine.bin" : at(c.entry); };
  for (const auto& c : cases) {
    test::write_file(mine(c), "mine");
    // The target exists as a folder, either holding held.bin or left empty, in both cases blocking
    // the move.
    fs::create_directories(at(c.target));
    if (!c.target_is_empty) {
      test::write_file(at(c.target) / "held.bin", "held");
    }
  }
  test::LogCapture capture;
  repair(game);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(test::read_file(mine(c)), "mine");
    EXPECT_TRUE(fs::is_directory(at(c.target)));
    EXPECT_FALSE(fs::exists(at(c.target) / "mine.bin"));
    if (!c.target_is_empty) {
      EXPECT_EQ(test::read_file(at(c.target) / "held.bin"), "held");
    }
  }
  // The attempt is reported all the same.
  const auto lines = capture.lines();
  // The move is still logged with its usual line even though nothing moved.
  EXPECT_NE(std::find(lines.begin(), lines.end(), moved(game + "\\maps.ff", game + "/zone\\maps.ff")),
            lines.end());
}

TEST_F(InOrderGameFolder, MovesALanguageFolderIntoZoneCreatingEachFolderOnTheWay) {
  test::write_file(at("english/sound/a.bin"), "a");
  test::LogCapture capture;
  repair(game);

  const auto source = game + "\\english";
  const auto target = game + "\\zone/english";
  // Each missing folder on the way is reported first; moves then go file before folder, so sound
  // is logged after a.bin.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 warning(quoted_path(target) + " path needs creating!"),
                                 warning(quoted_path(target + "\\sound") + " path needs creating!"),
                                 moved(source + "\\sound\\a.bin", target + "\\sound\\a.bin"),
                                 moved(source + "\\sound", target + "\\sound"),
                                 config_line(),
                             }));
  EXPECT_EQ(test::read_file(at("zone/english/sound/a.bin")), "a");
  // The emptied language folder itself is removed.
  EXPECT_FALSE(fs::exists(at("english")));
}

TEST_F(InOrderGameFolder, MergesLanguageFoldersIntoExistingOnesInTheFixedLanguageOrder) {
  test::write_file(at("english/a.bin"), "new a");
  test::write_file(at("english/deep/b.bin"), "new b");
  test::write_file(at("zone/english/a.bin"), "old a");
  test::write_file(at("zone/english/c.bin"), "kept c");
  test::write_file(at("zone/english/deep/d.bin"), "kept d");
  test::write_file(at("traditional_chinese/t.bin"), "t");
  test::write_file(at("french/f.bin"), "f");
  // These zone folders already exist, so french and traditional_chinese bring no creation lines.
  fs::create_directories(at("zone/french"));
  fs::create_directories(at("zone/traditional_chinese"));
  // Only the exact lower-case language name counts; English is left where it is.
  test::write_file(at("English/upper.bin"), "not a language folder");
  test::LogCapture capture;
  repair(game);

  EXPECT_EQ(test::read_file(at("zone/english/a.bin")), "new a");
  EXPECT_EQ(test::read_file(at("zone/english/deep/b.bin")), "new b");
  EXPECT_EQ(test::read_file(at("zone/english/c.bin")), "kept c");
  EXPECT_EQ(test::read_file(at("zone/english/deep/d.bin")), "kept d");
  EXPECT_EQ(test::read_file(at("zone/french/f.bin")), "f");
  EXPECT_EQ(test::read_file(at("zone/traditional_chinese/t.bin")), "t");
  EXPECT_EQ(test::read_file(at("English/upper.bin")), "not a language folder");
  for (const char* gone : {"english", "french", "traditional_chinese"}) {
    EXPECT_FALSE(fs::exists(at(gone))) << gone;
  }

  // Within english the listing order is the file system's; across languages the order is fixed.
  const auto lines = capture.lines();
  // Three english moves, one each for french and traditional_chinese, and the config line.
  ASSERT_EQ(lines.size(), 6u);
  const auto english = game + "\\english";
  const auto zone_english = game + "\\zone/english";
  EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.begin() + 3),
            (std::multiset<std::string>{
                moved(english + "\\a.bin", zone_english + "\\a.bin"),
                moved(english + "\\deep\\b.bin", zone_english + "\\deep\\b.bin"),
                moved(english + "\\deep", zone_english + "\\deep"),
            }));
  // french comes before traditional_chinese whatever order the files were written in.
  EXPECT_EQ(lines[3], moved(game + "\\french\\f.bin", game + "\\zone/french\\f.bin"));
  EXPECT_EQ(lines[4],
            moved(game + "\\traditional_chinese\\t.bin", game + "\\zone/traditional_chinese\\t.bin"));
  EXPECT_EQ(lines[5], config_line());
}

TEST_F(InOrderGameFolder, KeepsWhatCannotBeMergedAndTheLanguageFolderHoldingIt) {
  test::write_file(at("english/a.bin"), "mine");
  test::write_file(at("english/b.bin"), "b");
  // A folder already named a.bin in the target blocks the file a.bin.
  test::write_file(at("zone/english/a.bin/held.bin"), "held");
  // A file where a language folder is expected is not a folder to empty out.
  test::write_file(at("german"), "a file");
  repair(game);

  // The blocked file stays, so english is not removed, while b.bin still moves.
  EXPECT_EQ(test::read_file(at("english/a.bin")), "mine");
  EXPECT_EQ(test::read_file(at("zone/english/a.bin/held.bin")), "held");
  EXPECT_EQ(test::read_file(at("zone/english/b.bin")), "b");
  EXPECT_FALSE(fs::exists(at("english/b.bin")));
  // The file named german is left unread and unmoved.
  EXPECT_EQ(test::read_file(at("german")), "a file");
}

// A language folder that links elsewhere once had the linked folder emptied into zone. Moving
// never follows a link: what lies outside the game folder stays where it is.
TEST_F(InOrderGameFolder, MovesNothingOutOfFoldersThatLinksLeadTo) {
  test::write_file(dir / "elsewhere/english/a.bin", "a");
  test::write_file(dir / "elsewhere/english/sub/b.bin", "b");
  test::write_file(dir / "elsewhere/shared/c.bin", "c");
  test::write_file(dir / "elsewhere/file.bin", "file");
  // english itself is a link, so it is left in place and warned about before anything else.
  fs::create_directory_symlink(dir / "elsewhere/english", at("english"));
  test::write_file(at("french/f.bin"), "f");
  // Links inside french point outside the game folder; they must move as links, without their
  // targets being copied or emptied.
  fs::create_directory_symlink(dir / "elsewhere/shared", at("french/shared"));
  fs::create_symlink(dir / "elsewhere/file.bin", at("french/file.bin"));
  test::LogCapture capture;
  repair(game);

  EXPECT_EQ(test::read_file(dir / "elsewhere/english/a.bin"), "a");
  EXPECT_EQ(test::read_file(dir / "elsewhere/english/sub/b.bin"), "b");
  EXPECT_EQ(test::read_file(dir / "elsewhere/shared/c.bin"), "c");
  EXPECT_EQ(test::read_file(dir / "elsewhere/file.bin"), "file");
  EXPECT_TRUE(fs::is_symlink(at("english")));
  EXPECT_FALSE(fs::exists(at("zone/english")));
  // Inside a language folder, links move as links.
  EXPECT_EQ(test::read_file(at("zone/french/f.bin")), "f");
  // read_symlink shows that the moved entries are still links to the same targets.
  EXPECT_EQ(fs::read_symlink(at("zone/french/shared")), dir / "elsewhere/shared");
  EXPECT_EQ(fs::read_symlink(at("zone/french/file.bin")), dir / "elsewhere/file.bin");
  EXPECT_FALSE(fs::exists(at("french")));

  const auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), warning(quoted_path(game + "\\english") + " is a link: left in place"));
}

TEST_F(InOrderGameFolder, WritesNoDefaultConfigThroughALinkThatLeadsNowhere) {
  // The link's target does not exist, so exists() through the link is false, yet repair must not
  // write the default configuration through it.
  fs::remove(at("players2/config_mp.cfg"));
  fs::create_directories(at("players2"));
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere/config_mp.cfg", at("players2/config_mp.cfg"));
  repair(game);
  EXPECT_FALSE(fs::exists(dir / "elsewhere/config_mp.cfg"));
  EXPECT_TRUE(fs::is_symlink(at("players2/config_mp.cfg")));
}

// A target folder that is a link is the player's choice of where the game's files live.
TEST_F(InOrderGameFolder, FollowsLinksToFolders) {
  // zone becomes a link to a folder outside the game folder, and moves go through it into that
  // folder.
  fs::remove_all(at("zone"));
  fs::create_directories(dir / "elsewhere/zone");
  fs::create_directory_symlink(dir / "elsewhere/zone", at("zone"));
  test::write_file(at("maps.ff"), "maps");
  test::LogCapture capture;
  repair(game);

  EXPECT_EQ(test::read_file(dir / "elsewhere/zone/maps.ff"), "maps");
  // The logged target still names game/zone; only the bytes land under elsewhere.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 moved(game + "\\maps.ff", game + "/zone\\maps.ff"),
                                 config_line(),
                             }));
}

TEST_F(InOrderGameFolder, WritesTheConfigurationOnlyWhenNothingIsThere) {
  struct Case {
    const char* name;
    // Sets up the config path before repair; the empty lambda leaves it missing.
    void (*prepare)(const fs::path& config);
    std::string expected_content;  // of the file; empty for the folder case
    bool writes;
  };
  const Case cases[] = {
      {"an empty file is kept", [](const fs::path& c) { test::write_file(c, ""); }, "", false},
      {"a file is kept", [](const fs::path& c) { test::write_file(c, "seta 0x1 \"2\"\n"); },
       "seta 0x1 \"2\"\n", false},
      {"a folder of that name counts as there",
       [](const fs::path& c) { fs::create_directories(c / "inside"); }, "", false},
      {"a missing file in players2 is written", [](const fs::path&) {}, std::string(default_config_text()),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = at("players2/config_mp.cfg");
    // remove_all clears the previous case's file or folder, so each case starts from a missing
    // config.
    fs::remove_all(config);
    c.prepare(config);
    test::LogCapture capture;
    repair(game);

    // In the folder case, the folder and its contents survive untouched.
    if (fs::is_directory(config)) {
      EXPECT_TRUE(fs::is_directory(config / "inside"));
    } else {
      EXPECT_EQ(test::read_file(config), c.expected_content);
    }
    // The config path line appears in every case; only the missing file adds the creation line.
    std::vector<std::string> expected{config_line()};
    if (c.writes) {
      expected.push_back(warning("Config file does not exist. Creating config file"));
    }
    EXPECT_EQ(capture.lines(), expected);
  }
}

TEST(RepairGameFolder, QuotesPathsWithEscapesInItsMessages) {
  test::TempDir dir;
  // A game folder text ending in a separator, with characters that the quoted form escapes.
  const std::string odd = "it's \"odd\"\t\n\r\x01\x7f\xc2\x85\xc3\xa9";
  const std::string escaped = "it\\'s \\\"odd\\\"\\t\\n\\r\\u{1}\\u{7f}\\u{85}\xc3\xa9";
  const auto base = dir.path().string();
  ASSERT_EQ(base.find_first_of("\\\"'\t\n\r"), std::string::npos) << base;
  // The game text ends in a backslash, so file names are joined with no extra separator, while
  // zone still follows a slash: the target reads game + "/zone" + "\maps.ff".
  const auto game = base + "/" + odd + "\\";
  fs::create_directories(dir / odd / "zone");
  fs::create_directories(dir / odd / "raw/video");
  test::write_file(dir / odd / "players2/config_mp.cfg", "");
  test::write_file(dir / odd / "maps.ff", "maps");
  test::LogCapture capture;
  repair(game);

  // base has nothing to escape (checked above), so only the odd name and separators change in the
  // logged form.
  const auto shown = "\"" + base + "/" + escaped;
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                warning("Moved " + shown + "\\\\maps.ff\" to " + shown + "\\\\/zone\\\\maps.ff\""),
                warning("config path " + shown + "\\\\players2\\\\config_mp.cfg\""),
            }));
  EXPECT_EQ(test::read_file(dir / odd / "zone/maps.ff"), "maps");
}

TEST(WriteDefaultConfig, CreatesMissingFoldersAndReplacesWhatWasThere) {
  test::TempDir dir;
  // Backslashes and a slash are mixed; the file is expected at dir/a/b, so both act as separators
  // and the missing folders are created.
  const auto config = dir.path().string() + "\\a\\b/config_mp.cfg";
  test::LogCapture capture;
  write_default_config(config);
  EXPECT_EQ(test::read_file(dir / "a/b/config_mp.cfg"), default_config_text());

  // A longer existing file is replaced whole, leaving no tail of the old content.
  test::write_file(dir / "a/b/config_mp.cfg", std::string(default_config_text()) + "more than before\n");
  write_default_config(config);
  EXPECT_EQ(test::read_file(dir / "a/b/config_mp.cfg"), default_config_text());
  // Writing the configuration directly logs nothing, unlike repair.
  EXPECT_TRUE(capture.lines().empty());
}

TEST(DefaultConfigText, IsTheGamesHeaderAndThreeHundredAndThreeDistinctSettings) {
  const std::string text(default_config_text());
  // Only LF line ends and printable ASCII are allowed, so the file never carries CR or non-ASCII
  // bytes.
  ASSERT_TRUE(text.ends_with('\n'));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(
      std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }));

  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  // One header line plus 303 setting lines.
  ASSERT_EQ(lines.size(), 304u);
  EXPECT_EQ(lines[0], "// generated by Call of Duty: MWR - do not modify");

  // Each setting needs exactly eight upper-case hex digits and a quoted value with no inner quote.
  const std::regex setting(R"re(seta 0x([0-9A-F]{8}) "([^"]*)")re");
  std::set<std::string> identifiers;
  int empty_values = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, setting)) << "line " << i + 1 << ": " << lines[i];
    identifiers.insert(match[1]);
    // The comparison adds 1 for each empty value and 0 otherwise.
    empty_values += match[2].length() == 0;
  }
  // 303 distinct identifiers across 303 lines means no identifier repeats.
  EXPECT_EQ(identifiers.size(), 303u);
  EXPECT_EQ(empty_values, 21);

  const std::pair<int, const char*> required[] = {
      {2, R"(seta 0xE8AA7AB4 "7")"},       {46, R"(seta 0x4D4FADFD "gamenotify obituary")"},
      {49, R"(seta 0x360CA25E "")"},       {152, R"(seta 0x118929AD "3840x2160")"},
      {153, R"(seta 0xDB27C739 "50 Hz")"}, {280, R"(seta 0x15EBBF66 "dm")"},
      {304, R"(seta 0x819A59B6 "18")"},
  };
  // Positions are one-based line numbers, so line n is lines[n - 1].
  for (const auto& [number, line] : required) {
    EXPECT_EQ(lines[number - 1], line) << "line " << number;
  }
}

}  // namespace
}  // namespace zelvo::core
