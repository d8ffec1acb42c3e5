/*
 * Runs parse_os_release over one text that mixes comment lines, CRLF endings, double and single
 * quotes, mismatched quotes, a line without "=", a repeated key and an empty value at the very end
 * with no newline.
 */
#include "platform/os_release.hpp"

#include <gtest/gtest.h>

namespace zelvo::platform {
namespace {

TEST(OsRelease, ReadsKeysUnquotingMatchingQuotesAndSkippingComments) {
  const auto values = parse_os_release(
      "# a comment=not a key\n"
      "NAME=\"Debian GNU/Linux\"\r\n"
      "ID=debian\n"
      "VERSION_ID='12'\n"
      "PRETTY_NAME=\"unbalanced'\n"
      "no equals sign\n"
      "ID=debian-again\n"
      "EMPTY=");
  // The later ID replaces the earlier one, mismatched quotes are kept as text, and the comment's
  // "=" yields no key.
  const std::map<std::string, std::string, std::less<>> expected{{"NAME", "Debian GNU/Linux"},
                                                                 {"ID", "debian-again"},
                                                                 {"VERSION_ID", "12"},
                                                                 {"PRETTY_NAME", "\"unbalanced'"},
                                                                 {"EMPTY", ""}};
  EXPECT_EQ(values, expected);
}

}  // namespace
}  // namespace zelvo::platform
