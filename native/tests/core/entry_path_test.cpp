#include "core/entry_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace zelvo::core {
namespace {

// The system the mod runs on opens a device for these names, whatever the folder and extension,
// and drops a name's trailing dots and spaces, so such an entry is never the file it says.
TEST(EntryPathRefusal, RefusesNamesThatWindowsCannotHold) {
  constexpr std::string_view device = "names a Windows device";
  constexpr std::string_view trailing = "has a name ending in a dot or a space, which Windows drops";
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"CON", device},
      {"aux.txt", device},
      {"zone/NUL", device},
      {"com1.ff", device},
      {"LPT9", device},
      {"zone\\Prn.tar.gz", device},
      {"nul/x.ff", device},
      {"COM0", device},
      {"lpt0.bin", device},
      {"zone/con .ff", device},
      {"COM\xC2\xB9", device},  // superscript digits count as digits there
      {"lpt\xC2\xB3.log", device},
      {"zone/a.ff.", trailing},
      {"zone./a.ff", trailing},
      {"zone/a.ff ", trailing},
      {".../y", trailing},
      // The earlier refusals come first, as they did.
      {"nul/../../evil", "would leave the download folder"},
      {"___zelvo-mod-temp./con", "lies in the download folder ___zelvo-mod-temp, which the install deletes"},
      {"CONSOLE", std::nullopt},
      {"COM10", std::nullopt},
      {"LPT", std::nullopt},
      {"nul_a.ff", std::nullopt},
      {"xcon.ff", std::nullopt},
      {"COM\xC2\xB4", std::nullopt},
      {"zone/.hidden", std::nullopt},
      {"zone/a b.ff", std::nullopt},
  };
  for (const auto& [path, reason] : cases) {
    EXPECT_EQ(entry_path_refusal(path), reason) << path;
  }
}

TEST(UrlPathEscape, KeepsWhatAPathCarriesAndEncodesTheRest) {
  EXPECT_EQ(url_path_escape("zone/english/patch.ff"), "zone/english/patch.ff");
  EXPECT_EQ(url_path_escape("a b#1?%.ff"), "a%20b%231%3F%25.ff");
  EXPECT_EQ(url_path_escape("x/\xc3\xa9\\y\"<>"), "x/%C3%A9%5Cy%22%3C%3E");
  EXPECT_EQ(url_path_escape("a-b_c.d~e!$&'()*+,;=:@"), "a-b_c.d~e!$&'()*+,;=:@");
}

TEST(CaseFoldedPaths, TellsTheFirstPathThatALaterOneDiffersFromOnlyInCase) {
  CaseFoldedPaths paths;
  // Enough paths for the table to grow several times before the second spellings come.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(paths.add("Zone/F" + std::to_string(i) + ".ff"), std::nullopt) << i;
  }
  EXPECT_EQ(paths.add("Zone\\F3.ff"), std::nullopt) << "another spelling of one path";
  EXPECT_EQ(paths.add("./Zone//F3.ff"), std::nullopt) << "another spelling of one path";
  EXPECT_EQ(paths.add("zone/f3.FF"),
            "the manifest entry path \"zone/f3.FF\" differs only in case from \"Zone/F3.ff\"");
  EXPECT_EQ(paths.add("Zone/F999.ff"), std::nullopt);
}

}  // namespace
}  // namespace zelvo::core
