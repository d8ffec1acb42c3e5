#include "telemetry/privacy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace zelvo::telemetry {
namespace {

TEST(WithoutHome, ReplacesTheHomeFolderOnlyWhereItIsThatFolder) {
  struct Case {
    std::string_view text;
    std::string_view home;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/home/ada/games/x.exe", "/home/ada", "~/games/x.exe"},
      {"/home/ada", "/home/ada/", "~"},
      {"in /home/ada: not found", "/home/ada", "in ~: not found"},
      {R"({"p":"/home/ada/a","q":"/home/ada"})", "/home/ada", R"({"p":"~/a","q":"~"})"},
      {"/home/adam/x and /home/ada/y", "/home/ada", "/home/adam/x and ~/y"},
      {"/home/ada.old/x", "/home/ada", "/home/ada.old/x"},
      {"/home/ada/x", "", "/home/ada/x"},
      {"/x", "/", "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_home(c.text, c.home), c.expected);
  }
}

// A home reached through a link, as /home -> /var/home on image-based distributions: paths that the
// system resolves carry the link's target, and the user's name with it.
TEST(WithoutHome, WritesTheResolvedHomeToo) {
  test::TempDir dir;
  const std::string real = std::filesystem::canonical(dir.path()).string() + "/var/home/ada";
  std::filesystem::create_directories(real);
  std::filesystem::create_directories(dir / "var/home/adam");
  std::filesystem::create_directory_symlink(dir / "var/home", dir / "home");
  const std::string linked = (dir / "home/ada").string();
  test::ScopedEnv home("HOME", (linked + "/").c_str());
  const auto forms = home_forms(home_folder());
  ASSERT_EQ(forms.size(), 2u);

  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {real + "/bin/zelvo-launcher", "~/bin/zelvo-launcher"},
      {linked + "/games/x.exe", "~/games/x.exe"},
      {"from " + real + " and " + linked, "from ~ and ~"},
      {real + "m/x", real + "m/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_home(c.text, forms), c.expected);
  }
  // A home that is no link has one form; one that does not exist keeps the one given.
  EXPECT_EQ(home_forms(real), std::vector<std::string>{real});
  EXPECT_EQ(home_forms(linked + "/gone"), std::vector<std::string>{linked + "/gone"});
  EXPECT_TRUE(home_forms("/").empty());
}

}  // namespace
}  // namespace zelvo::telemetry
