/*
 * Tests reading, writing and formatting GameInstall, a game path paired with an InstallType.
 * deserialize_game_install, driven through test::read_json, accepts two forms: an object with
 * game_path and install_type in any order, or a two-element array. The type may be a string or a
 * single-key map holding null, and refusals must use the exact wording checked here.
 * game_install_from_command reads the gameInstall argument and wraps errors the way Arguments
 * does. The writer emits both keys in a fixed order, so its output reads back equal.
 */
#include "records/game_install.hpp"

#include <gtest/gtest.h>

#include "records/quoted.hpp"
#include "support/json.hpp"

namespace zelvo::records {
namespace {

// Parses the JSON text and hands it to the deserializer, returning either the install or the
// reader's error text.
std::expected<GameInstall, std::string> read(std::string_view json) {
  return test::read_json(json, deserialize_game_install);
}

TEST(GameInstallReader, AcceptsTheObjectAndArrayForms) {
  struct Case {
    std::string_view json;
    GameInstall expected;
  };
  // Unknown keys are skipped whatever they hold, and an empty game_path is accepted.
  const Case cases[] = {
      {R"({"game_path":"C:\\Games\\MWR","install_type":"STEAM"})", {"C:\\Games\\MWR", InstallType::STEAM}},
      {R"({"game_path":"C:\\Games\\MWR","install_type":"STEAM","extra":{"a":[1,2]}})",
       {"C:\\Games\\MWR", InstallType::STEAM}},
      {R"({"other":null,"install_type":"UNKNOWN","game_path":"/g"})", {"/g", InstallType::UNKNOWN}},
      {R"(["C:\\Games\\MWR","UNKNOWN"])", {"C:\\Games\\MWR", InstallType::UNKNOWN}},
      {R"({"game_path":"x","install_type":{"STEAM":null}})", {"x", InstallType::STEAM}},
      {R"({"game_path":"","install_type":"STEAM"})", {"", InstallType::STEAM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto install = read(c.json);
    ASSERT_TRUE(install.has_value()) << install.error();
    EXPECT_EQ(*install, c.expected);
  }
}

TEST(GameInstallReader, RefusesBadInputWithTheReadersText) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"install_type":"UNKNOWN"})", "missing field `game_path`"},
      {R"({"game_path":"x"})", "missing field `install_type`"},
      {R"({})", "missing field `game_path`"},
      {R"({"install_type":"steam","game_path":5})", "unknown variant `steam`, expected `STEAM` or `UNKNOWN`"},
      {R"({"game_path":5,"install_type":"STEAM"})", "invalid type: integer `5`, expected a string"},
      {R"({"game_path":"a","game_path":"b","install_type":"STEAM"})", "duplicate field `game_path`"},
      {R"({"install_type":"STEAM","install_type":"STEAM","game_path":"a"})",
       "duplicate field `install_type`"},
      {R"([])", "invalid length 0, expected struct GameInstall with 2 elements"},
      {R"(["x"])", "invalid length 1, expected struct GameInstall with 2 elements"},
      {R"(["x","STEAM",1])", "invalid length 3, expected fewer elements in array"},
      {R"(["x","nope",1])", "unknown variant `nope`, expected `STEAM` or `UNKNOWN`"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(null)", "invalid type: unit value, expected struct GameInstall"},
      {R"(true)", "invalid type: boolean `true`, expected struct GameInstall"},
      {R"(-3)", "invalid type: integer `-3`, expected struct GameInstall"},
      {R"(18446744073709551615)",
       "invalid type: integer `18446744073709551615`, expected struct GameInstall"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct GameInstall"},
      {R"(2.0)", "invalid type: floating point `2.0`, expected struct GameInstall"},
      {R"("C:\\x\"y")", R"(invalid type: string "C:\\x\"y", expected struct GameInstall)"},
      {R"({"game_path":"x","install_type":{"STEAM":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"game_path":"x","install_type":{}})", "invalid value: map, expected map with a single key"},
      {R"({"game_path":"x","install_type":{"STEAM":null,"UNKNOWN":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"game_path":"x","install_type":{"Steam":null}})",
       "unknown variant `Steam`, expected `STEAM` or `UNKNOWN`"},
      {R"({"game_path":"x","install_type":0})", "invalid type: integer `0`, expected string or map"},
      {R"({"game_path":"x","install_type":["STEAM"]})", "invalid type: sequence, expected string or map"},
      {R"({"game_path":[],"install_type":"STEAM"})", "invalid type: sequence, expected a string"},
      {R"({"game_path":{},"install_type":"STEAM"})", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto install = read(c.json);
    ASSERT_FALSE(install.has_value());
    EXPECT_EQ(install.error(), c.error);
  }
}

TEST(GameInstallReader, ReadsTheCommandArgumentInsideTheArgumentErrorWrapper) {
  struct Case {
    std::string_view arguments;
    std::string_view command;
    std::string_view error;
  };
  // A missing gameInstall reports the missing key. A present but wrong value puts the reader's own
  // text after the wrapper prefix.
  const Case cases[] = {
      {"{}", "launch_zelvo",
       "invalid args `gameInstall` for command `launch_zelvo`: command launch_zelvo missing required key "
       "gameInstall"},
      {R"({"gameInstall":null})", "launch_zelvo",
       "invalid args `gameInstall` for command `launch_zelvo`: invalid type: unit value, expected struct "
       "GameInstall"},
      {R"({"gameInstall":{"install_type":"UNKNOWN"}})", "get_zelvo_version_number",
       "invalid args `gameInstall` for command `get_zelvo_version_number`: missing field `game_path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto arguments = Arguments::parse(c.arguments);
    ASSERT_TRUE(arguments.has_value());
    auto install = game_install_from_command(*arguments, c.command);
    ASSERT_FALSE(install.has_value());
    EXPECT_EQ(install.error(), c.error);
  }

  // The array form is read inside arguments as well, and other argument keys are ignored.
  auto arguments = Arguments::parse(R"({"gameInstall":["D:\\MWR","STEAM"],"other":1})");
  ASSERT_TRUE(arguments.has_value());
  EXPECT_EQ(game_install_from_command(*arguments, "launch_zelvo"),
            (GameInstall{"D:\\MWR", InstallType::STEAM}));
}

TEST(GameInstallWriter, WritesTwoKeysInOrderAndReadsBack) {
  // Backslashes and quotes in the path must be escaped on write and restored on read.
  const GameInstall install{"C:\\Games\\MWR \"quoted\"", InstallType::UNKNOWN};
  const auto text = serialize_game_install(install);
  EXPECT_EQ(text, R"({"game_path":"C:\\Games\\MWR \"quoted\"","install_type":"UNKNOWN"})");
  EXPECT_EQ(read(text), install);
}

TEST(GameInstallDebugText, QuotesThePathAndNamesTheType) {
  EXPECT_EQ(fmt_install_type(InstallType::STEAM), "STEAM");
  EXPECT_EQ(fmt_install_type(InstallType::UNKNOWN), "UNKNOWN");
  // One field per line, indented four spaces with a trailing comma. The path is quoted the way
  // debug_quoted does it, so each backslash doubles.
  EXPECT_EQ(fmt_game_install({"C:\\Games\\MWR", InstallType::STEAM}),
            "GameInstall {\n    game_path: \"C:\\\\Games\\\\MWR\",\n    install_type: STEAM,\n}");
  EXPECT_EQ(debug_quoted("a\"b\nc\td\x01"), "\"a\\\"b\\nc\\td\\u{1}\"");
}

}  // namespace
}  // namespace zelvo::records
