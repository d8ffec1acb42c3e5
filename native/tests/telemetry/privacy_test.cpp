#include "telemetry/privacy.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelvo::telemetry
