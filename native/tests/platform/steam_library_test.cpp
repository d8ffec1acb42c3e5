/*
 * Tests how a Steam client folder is found from HOME and XDG_DATA_HOME, how its libraryfolders.vdf
 * becomes an ordered list of library folders without repeats, and how an app manifest in those
 * libraries gives the game's install folder. Each fixture test builds a throwaway home with a
 * client at ~/.local/share/Steam, points HOME at it and unsets XDG_DATA_HOME. It then writes
 * library lists and manifests before calling locate_steam, steam_library_folders or
 * find_steam_app. Tables of broken lists and broken manifests check the fallback to the client
 * alone and the rule that the first manifest found decides.
 */
#include "platform/steam_library.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The app id that every manifest and library list here is written for: write_manifest names its
// file after it, and library_list puts it in each apps block.
constexpr std::uint32_t kAppId = 393100;

// Builds a manifest in the client's own layout with installdir spliced in as given. Callers pass
// text already in manifest escaping, so a doubled backslash in the C++ literal reaches the parser
// as "\\" and is read back as one "\".
std::string manifest_text(std::string_view installdir) {
  return "\"AppState\"\n{\n"
         "\t\"appid\"\t\t\"393100\"\n"
         "\t\"Universe\"\t\t\"1\"\n"
         "\t\"name\"\t\t\"Titanfall\xC2\xAE 2\"\n"
         "\t\"StateFlags\"\t\t\"4\"\n"
         "\t\"installdir\"\t\t\"" +
         std::string(installdir) +
         "\"\n"
         "\t\"InstalledDepots\"\n\t{\n\t\t\"393101\"\n\t\t{\n"
         "\t\t\t\"manifest\"\t\t\"4316143826284540925\"\n\t\t\t\"size\"\t\t\"25542315346\"\n\t\t}\n\t}\n"
         "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n"
         "}\n";
}

// Puts the manifest where a library keeps it, <library>/steamapps/appmanifest_<id>.acf, so the
// library folder alone decides which library holds it.
void write_manifest(const fs::path& library, std::string_view content) {
  write_file(library / "steamapps" / ("appmanifest_" + std::to_string(kAppId) + ".acf"), content);
}

// libraryfolders.vdf as current clients write it: one numbered block per library, each listing
// the applications Steam believes are installed there.
std::string library_list(const std::vector<fs::path>& libraries) {
  std::string text = "\"libraryfolders\"\n{\n";
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    // Blocks are numbered from 0 in vector order, so a test sets the list order through the vector
    // it passes.
    text += "\t\"" + std::to_string(i) + "\"\n\t{\n";
    // The path goes in through string() with no escaping applied.
    text += "\t\t\"path\"\t\t\"" + libraries[i].string() + "\"\n";
    text += "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"8412469874216473517\"\n";
    text += "\t\t\"totalsize\"\t\t\"0\"\n";
    text += "\t\t\"apps\"\n\t\t{\n\t\t\t\"393100\"\t\t\"25542315346\"\n\t\t}\n\t}\n";
  }
  return text + "}\n";
}

// A home folder holding a Steam client in its default place, with HOME pointed at it.
class SteamLibraryTest : public ::testing::Test {
 protected:
  // The client's default folder under HOME. With XDG_DATA_HOME unset, this is where locate_steam
  // is expected to look first.
  fs::path client() const { return home_ / ".local/share/Steam"; }
  fs::path second_library() const { return home_ / "games/SteamLibrary"; }
  // A client handed straight to the library functions, so these tests do not depend on
  // locate_steam.
  SteamInstall steam() const { return SteamInstall{client()}; }

  // At the start only the client's steamapps folder exists. The second library and any library
  // list appear only when a test writes them.
  void SetUp() override { fs::create_directories(client() / "steamapps"); }

  void write_library_list(std::string_view content) const {
    write_file(client() / "steamapps/libraryfolders.vdf", content);
  }

  // Members are built in declaration order, so the temporary home exists before HOME is set to it.
  // They are destroyed in reverse, so both variables are restored before the folder is removed.
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  // Unsetting XDG_DATA_HOME keeps a value from the surrounding environment from steering
  // locate_steam to another client.
  ScopedEnv data_home_env_{"XDG_DATA_HOME", nullptr};
};

TEST_F(SteamLibraryTest, FindsTheGameInTheClientsOwnLibrary) {
  // No library list is written, so this checks that the client's own library is searched even
  // without one.
  write_manifest(client(), manifest_text("Titanfall2"));

  const std::optional<SteamInstall> located = locate_steam();
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->root, client());
  const std::optional<SteamApp> app = find_steam_app(*located, kAppId);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->install_dir, client() / "steamapps/common/Titanfall2");
}

TEST_F(SteamLibraryTest, FindsTheGameInASecondListedLibrary) {
  // The client and the second library are both listed, but only the second holds a manifest.
  write_library_list(library_list({client(), second_library()}));
  write_manifest(second_library(), manifest_text("Titanfall2"));

  const std::optional<SteamApp> app = find_steam_app(steam(), kAppId);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->install_dir, second_library() / "steamapps/common/Titanfall2");
}

TEST_F(SteamLibraryTest, SearchesTheClientsOwnLibraryFirstWhateverTheListOrder) {
  write_library_list(library_list({second_library(), client()}));
  write_manifest(second_library(), manifest_text("InSecond"));
  write_manifest(client(), manifest_text("InClient"));

  // The list names the client second, yet the client leads the result. Its manifest (InClient)
  // therefore wins over the second library's (InSecond).
  EXPECT_EQ(steam_library_folders(steam()), (std::vector<fs::path>{client(), second_library()}));
  const std::optional<SteamApp> app = find_steam_app(steam(), kAppId);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->install_dir, client() / "steamapps/common/InClient");
}

TEST_F(SteamLibraryTest, ReadsTheLibraryListOfOlderClients) {
  // Older clients wrote a capitalised root key and stored libraries as plain numbered values
  // beside unrelated statistics keys. Only the numbered entry becomes a library, and the client is
  // still put first.
  write_library_list(
      "\"LibraryFolders\"\n{\n"
      "\t\"TimeNextStatsReport\"\t\t\"1622541118\"\n"
      "\t\"ContentStatsID\"\t\t\"-4710812344574446123\"\n"
      "\t\"1\"\t\t\"" +
      second_library().string() + "\"\n}\n");
  write_manifest(second_library(), manifest_text("Titanfall2"));

  EXPECT_EQ(steam_library_folders(steam()), (std::vector<fs::path>{client(), second_library()}));
  const std::optional<SteamApp> app = find_steam_app(steam(), kAppId);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->install_dir, second_library() / "steamapps/common/Titanfall2");
}

TEST_F(SteamLibraryTest, ReadsTheConfigLibraryListOnlyWhenTheSteamappsOneIsMissing) {
  // The fallback list lives under config/ rather than steamapps/ and names only the second
  // library.
  write_file(client() / "config/libraryfolders.vdf", library_list({second_library()}));
  write_manifest(second_library(), manifest_text("Titanfall2"));
  {
    SCOPED_TRACE("no steamapps/libraryfolders.vdf");
    const std::optional<SteamApp> app = find_steam_app(steam(), kAppId);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->install_dir, second_library() / "steamapps/common/Titanfall2");
  }
  {
    SCOPED_TRACE("a steamapps/libraryfolders.vdf listing only the client");
    // Once steamapps/libraryfolders.vdf exists, it alone is read. The config list is ignored, the
    // second library drops out of the search, and the game is not found.
    write_library_list(library_list({client()}));
    EXPECT_FALSE(find_steam_app(steam(), kAppId).has_value());
  }
}

// The "apps" list claims the game, but Steam left no manifest behind.
TEST_F(SteamLibraryTest, FindsNothingWhenNoLibraryHoldsTheManifest) {
  write_library_list(library_list({client(), second_library()}));
  // The game's folder exists and the apps entry claims it, but without a manifest nothing is
  // found.
  fs::create_directories(second_library() / "steamapps/common/Titanfall2");

  EXPECT_FALSE(find_steam_app(steam(), kAppId).has_value());
}

TEST_F(SteamLibraryTest, SearchesTheClientsOwnLibraryWhenTheLibraryListIsUnusable) {
  // Every list that fails to parse, or parses without a libraryfolders root block, must leave the
  // search with the client alone.
  const std::pair<std::string_view, std::string> lists[] = {
      {"unbalanced braces", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/x\"\n}\n"},
      {"an open quote", "\"libraryfolders\" { \"0\" { \"path\" \"/x"},
      {"another root key", "\"something\" { }"},
      {"a root that is not a block", "\"libraryfolders\" \"0\""},
      {"an empty file", ""},
      {"binary garbage", std::string("\x00\xFF{{\"\x01", 6)},
  };
  write_manifest(client(), manifest_text("Titanfall2"));
  // The second library holds a manifest naming Elsewhere. Because the broken lists never reach
  // that library, its install dir must never come back.
  write_manifest(second_library(), manifest_text("Elsewhere"));
  for (const auto& [name, content] : lists) {
    SCOPED_TRACE(name);
    // Each case overwrites the same list file, so nothing carries over from the previous case.
    write_library_list(content);
    EXPECT_EQ(steam_library_folders(steam()), std::vector<fs::path>{client()});
    const std::optional<SteamApp> app = find_steam_app(steam(), kAppId);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->install_dir, client() / "steamapps/common/Titanfall2");
  }
}

// The first manifest found decides: a broken one is not passed over for a later library's.
TEST_F(SteamLibraryTest, FindsNothingWhenTheDecidingManifestIsUnusable) {
  const std::pair<std::string_view, std::string> manifests[] = {
      {"unbalanced braces", "\"AppState\"\n{\n\t\"installdir\"\t\t\"Titanfall2\"\n"},
      {"a key without value", "\"AppState\" { \"installdir\" }"},
      {"no installdir", "\"AppState\" { \"appid\" \"393100\" \"name\" \"Titanfall 2\" }"},
      {"an empty installdir", manifest_text("")},
      {"an installdir that is a block", "\"AppState\" { \"installdir\" { \"x\" \"y\" } }"},
      {"an installdir outside the root key", "\"installdir\" \"Titanfall2\" \"AppState\" { }"},
      {"an installdir climbing out of common", manifest_text("../../../../etc")},
      {"an absolute installdir", manifest_text("/usr/share")},
      // Later steps read "\" as a separator as well (platform/file_paths.hpp); Steam writes it as "\\".
      {"an installdir climbing out through \\", manifest_text("..\\\\..\\\\..\\\\..\\\\outside")},
      {"an installdir climbing out through mixed separators", manifest_text("Game\\\\..\\\\../../../etc")},
      {"an installdir naming common itself", manifest_text(".\\\\.\\\\")},
      {"an installdir rooted by \\", manifest_text("\\\\server\\\\share")},
      {"an installdir with a drive", manifest_text("C:\\\\Games")},
      {"an installdir relative to a drive", manifest_text("D:Games")},
      {"a file past the size limit",
       manifest_text("Titanfall2") + "//" + std::string(17 * 1024 * 1024, 'x') + "\n"},
  };
  write_library_list(library_list({client(), second_library()}));
  // The second library holds a valid manifest. Each broken client manifest must still end the
  // search with nothing, because the client's library is searched first.
  write_manifest(second_library(), manifest_text("Titanfall2"));
  for (const auto& [name, content] : manifests) {
    SCOPED_TRACE(name);
    write_manifest(client(), content);
    EXPECT_FALSE(find_steam_app(steam(), kAppId).has_value());
  }
}

// Installdirs that stay below steamapps/common are accepted. These include a "\" separator, a
// trailing "." component, and dots that only look like climbing ("MWR..v2", "..MWR"). The expected
// path joins the value unchanged, so the result is not normalised.
TEST_F(SteamLibraryTest, AcceptsAnInstalldirBelowCommonWithEitherSeparator) {
  // "\M" is no escape in a manifest, so the value keeps its "\".
  for (const std::string_view installdir : {"Games\\MWR", "Games/MWR/.", "MWR..v2", "..MWR"}) {
    SCOPED_TRACE(installdir);
    write_manifest(client(), manifest_text(installdir));
    const std::optional<SteamApp> app = find_steam_app(steam(), kAppId);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->install_dir, client() / "steamapps/common" / installdir);
  }
}

TEST_F(SteamLibraryTest, ReadsAManifestWithWindowsLineEndsAndAnotherKeyCase) {
  std::string text = manifest_text("Titanfall2");
  // 8 is the length of "AppState", which is replaced by its lower-case form.
  text.replace(text.find("AppState"), 8, "appstate");
  std::string crlf;
  for (char c : text) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // The byte order mark, the CRLF line ends and the lower-case root key must all be tolerated
  // together.
  write_manifest(client(), "\xEF\xBB\xBF" + crlf);

  const std::optional<SteamApp> app = find_steam_app(steam(), kAppId);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->install_dir, client() / "steamapps/common/Titanfall2");
}

TEST_F(SteamLibraryTest, SearchesALibraryReachedThroughALinkOnce) {
  fs::create_directories(home_ / ".steam");
  // ~/.steam/steam becomes a second route to the same client folder.
  fs::create_directory_symlink(client(), home_ / ".steam/steam");
  fs::create_directories(second_library() / "steamapps");
  // The client itself through the link, then the second library three times over.
  write_library_list(library_list({home_ / ".steam/steam", second_library(), home_ / "games/SteamLibrary/",
                                   home_ / "games/../games/SteamLibrary"}));
  write_manifest(client(), manifest_text("Titanfall2"));

  const std::optional<SteamInstall> located = locate_steam();
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->root, client());  // ~/.local/share/Steam comes before ~/.steam/steam
  // The link entry folds into the client found at ~/.local/share/Steam, and the three spellings of
  // the second library fold into one.
  EXPECT_EQ(steam_library_folders(*located), (std::vector<fs::path>{client(), second_library()}));
  const std::optional<SteamApp> app = find_steam_app(*located, kAppId);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->install_dir, client() / "steamapps/common/Titanfall2");
}

TEST_F(SteamLibraryTest, RecognisesTheClientsRealFolderInTheListWhenFoundThroughALink) {
  const fs::path real = home_ / "opt/steam-real";
  // Removing ~/.local drops the default client folder, so the link is the first place where a
  // client exists.
  fs::remove_all(home_ / ".local");
  fs::create_directories(real / "steamapps");
  fs::create_directories(home_ / ".steam");
  fs::create_directory_symlink(real, home_ / ".steam/steam");
  // The list names the link's target, not the link.
  write_file(real / "steamapps/libraryfolders.vdf", library_list({real}));

  const std::optional<SteamInstall> located = locate_steam();
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->root, home_ / ".steam/steam");
  // The target is recognised as the client, so the result keeps the link spelling under which the
  // client was found and adds no second entry.
  EXPECT_EQ(steam_library_folders(*located), std::vector<fs::path>{home_ / ".steam/steam"});
}

TEST(LocateSteam, TakesTheFirstClientFolderThatExists) {
  // In the order they are checked.
  const std::string_view folders[] = {
      "xdg/Steam",
      ".local/share/Steam",
      ".steam/steam",
      ".steam/root",
      ".steam/debian-installation",
      ".var/app/com.valvesoftware.Steam/.local/share/Steam",
      "snap/steam/common/.local/share/Steam",
  };
  // For each start index, only folders from that index onward are created, so the expected hit is
  // the earliest candidate that exists. XDG_DATA_HOME points at home/xdg, which makes xdg/Steam
  // the first candidate.
  for (std::size_t first = 0; first < std::size(folders); ++first) {
    SCOPED_TRACE(folders[first]);
    // A fresh home on each pass keeps folders from earlier passes out of the result.
    TempDir home;
    ScopedEnv home_env("HOME", home.path().c_str());
    ScopedEnv data_home_env("XDG_DATA_HOME", (home / "xdg").c_str());
    for (std::size_t i = first; i < std::size(folders); ++i) {
      fs::create_directories(home / folders[i]);
    }
    const std::optional<SteamInstall> located = locate_steam();
    ASSERT_TRUE(located.has_value());
    EXPECT_EQ(located->root, home / folders[first]);
  }
}

TEST(LocateSteam, FindsNoClientWhereThereIsNone) {
  TempDir home;
  // XDG_DATA_HOME stays unset for the first three cases.
  ScopedEnv data_home_env("XDG_DATA_HOME", nullptr);
  {
    SCOPED_TRACE("an empty home folder");
    ScopedEnv home_env("HOME", home.path().c_str());
    EXPECT_FALSE(locate_steam().has_value());
  }
  {
    // The cases share one home folder, so each later case still holds the files and links of the
    // earlier ones. Plain files at the client paths do not count as clients.
    SCOPED_TRACE("files where the client folders would be");
    ScopedEnv home_env("HOME", home.path().c_str());
    write_file(home / ".local/share/Steam", "");
    write_file(home / ".steam/steam", "");
    EXPECT_FALSE(locate_steam().has_value());
  }
  {
    SCOPED_TRACE("a link to a folder that is gone");
    ScopedEnv home_env("HOME", home.path().c_str());
    // A symlink whose target does not exist does not count as a client.
    fs::create_directory_symlink(home / "removed", home / ".steam/root");
    EXPECT_FALSE(locate_steam().has_value());
  }
  {
    SCOPED_TRACE("no HOME, though a client exists below the data folder");
    fs::create_directories(home / "xdg/Steam");
    ScopedEnv home_env("HOME", nullptr);
    ScopedEnv data_home_with_client("XDG_DATA_HOME", (home / "xdg").c_str());
    // Without HOME, nothing is found, even though XDG_DATA_HOME points at a folder holding a
    // client.
    EXPECT_FALSE(locate_steam().has_value());
  }
}

}  // namespace
}  // namespace zelvo::platform
