// Runs the manifest tool as a program, and the launcher's install on what it publishes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/game_fixture.hpp"
#include "support/mirror.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zelvo {
namespace {

// A mod folder published with the tool to a loopback mirror installs into a game folder that has
// no saved copy of the manifest: the file-by-file check reads every entry the tool wrote.
TEST(ZelvoManifest, PublishesAManifestThatAFirstInstallReads) {
  test::TempDir mod;
  test::write_file(mod / "zelvo-mod.exe", "mod executable");
  test::write_file(mod / "zone/zelvo_common.ff", std::string(70000, 'z'));
  test::write_file(mod / "maps/extra.ff", "optional map");
  // The tool prints the manifest JSON on stdout; --additional marks the named file as additional
  // content.
  auto made = test::run_process({ZELVO_MANIFEST_PATH, mod.path().string(), "--additional", "maps/extra.ff"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto manifest = nlohmann::json::parse(made.out);
  // Each of the three files gives one entry, and each entry is an array; maps/extra.ff comes first
  // and zelvo-mod.exe second.
  ASSERT_EQ(manifest.size(), 3u);
  EXPECT_EQ(manifest[0][0], "maps/extra.ff");
  EXPECT_EQ(manifest[0][4], "true");
  // The fields follow the object keys of the refused case below: path, size as text, blake3_hash,
  // modified_date and additional_content. 14 is the byte length of "mod executable", and the hash
  // must match what GameFixture computes for the same content. The date is taken from the output
  // itself.
  EXPECT_EQ(manifest[1],
            (nlohmann::json{"zelvo-mod.exe", "14", test::GameFixture().entry("", "mod executable")[2],
                            manifest[1][3], "false"}));

  test::TempDir scratch;
  test::write_file(scratch / "files.json", made.out);
  // --check reads back the file just written, so the tool must accept its own output.
  auto checked = test::run_process({ZELVO_MANIFEST_PATH, "--check", (scratch / "files.json").string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;

  test::GameFixture game;
  test::write_file(game.game / "h1_mp64_ship.exe", "game");
  test::Mirror mirror;
  // Only the two files that are not additional content are served; maps/extra.ff is left out
  // because the install asks for no additional content.
  mirror.serve("/files.json", made.out);
  mirror.serve("/data/zelvo-mod.exe", "mod executable", "application/octet-stream");
  mirror.serve("/data/zone/zelvo_common.ff", std::string(70000, 'z'), "application/octet-stream");
  // The variable points the US mirror at the loopback server, and ScopedEnv restores it when the
  // test ends.
  test::ScopedEnv mirror_env("ZELVO_US_MIRROR", mirror.base_url().c_str());
  const std::string arguments = nlohmann::json{
      {"gameInstall", {{"game_path", game.game_path()}, {"install_type", "STEAM"}}},
      {"gameRegion", "US2"},
      {"additionalContent", false}}.dump();
  // The install runs in a child process, which inherits the environment set above.
  auto installed = test::run_process({ZELVO_INVOKE_PATH, "install_zelvo_wrapper", arguments});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_NE(installed.out.find(R"({"ok":true})"), std::string::npos) << installed.out << installed.err;
  EXPECT_EQ(test::read_file(game.game / "zone/zelvo_common.ff"), std::string(70000, 'z'));
  // After the install, the manifest is saved as the game's local copy, byte for byte what the tool
  // printed.
  EXPECT_EQ(test::read_file(game.local_copy()), made.out);
}

TEST(ZelvoManifest, CheckRefusesWhatTheLauncherCannotRead) {
  // Each text must make --check exit with code 1 and name its reason on stderr: text that is not
  // JSON, an entry written as an object, or a second entry with too few fields.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"not json", "JSON was not well-formatted"},
      {R"([{"path":"a","size":"1","blake3_hash":"h","modified_date":"d","additional_content":"false"}])",
       "manifest entry 1"},
      {R"([["a","1","h","d","false"],["b","1"]])", "manifest entry 2"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    test::TempDir scratch;
    test::write_file(scratch / "files.json", text);
    auto checked = test::run_process({ZELVO_MANIFEST_PATH, "--check", (scratch / "files.json").string()});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_NE(checked.err.find(reason), std::string::npos) << checked.err;
  }
}

}  // namespace
}  // namespace zelvo
