/*
 * Checks utf8_prefix, which cuts text to a byte budget without ending inside a multi-byte
 * character, and excerpt, which builds on it and adds the full byte size when it cuts.
 */
#include "text/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zelvo::text {
namespace {

TEST(Utf8Prefix, CutsOnlyBetweenCharacters) {
  const std::string e_acute = "\xC3\xA9";        // two bytes
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  };
  // With a limit of 7 and two four-byte characters, the cut backs up from byte 7 to byte 4,
  // leaving one character; stray continuation bytes are cut at the limit like plain bytes.
  const Case cases[] = {
      {"a text that fits", "abc", 3, "abc"},
      {"an empty text", "", 0, ""},
      {"ASCII", "abcdef", 4, "abcd"},
      {"before a character of two bytes", "abc" + e_acute, 4, "abc"},
      {"after a character of two bytes", "ab" + e_acute + "x", 4, "ab" + e_acute},
      {"inside a character of three bytes", "a" + euro, 3, "a"},
      {"inside a character of four bytes, at each of its bytes", smile + smile, 7, smile},
      {"a limit smaller than the first character", smile, 2, ""},
      {"continuation bytes with no start, which are no UTF-8", "a\x80\x80\x80\x80\x80", 5,
       "a\x80\x80\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix);
  }
}

TEST(Excerpt, KeepsShortTextsAndSaysHowLongACutOneWas) {
  EXPECT_EQ(excerpt("", 3), "");
  EXPECT_EQ(excerpt("abc", 3), "abc");
  EXPECT_EQ(excerpt("abcd", 3), "abc... (4 bytes)");
  // Three bytes would end inside the two-byte character, so only "ab" is kept, while the note
  // gives the whole size, 4.
  EXPECT_EQ(excerpt("ab\xC3\xA9", 3), "ab... (4 bytes)");
  EXPECT_EQ(excerpt(std::string(1 << 20, 'x'), 2), "xx... (1048576 bytes)");
}

}  // namespace
}  // namespace zelvo::text
