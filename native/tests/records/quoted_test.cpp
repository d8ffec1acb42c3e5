#include "records/quoted.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "records/json_write.hpp"

namespace zelvo::records {
namespace {

// A value quoted in an error text is cut after max_quoted_bytes bytes of its own text (escapes
// do not count), never inside a character, and says how long it was.
TEST(DebugQuoted, CutsALongTextAndGivesItsSize) {
  const std::string fits(max_quoted_bytes, 'x');
  EXPECT_EQ(debug_quoted(fits), '"' + fits + '"');
  EXPECT_EQ(debug_quoted(fits + "y"),
            '"' + fits + "\"... (" + std::to_string(max_quoted_bytes + 1) + " bytes)");

  const std::string escapes(max_quoted_bytes + 10, '\n');
  std::string shown;
  for (std::size_t i = 0; i < max_quoted_bytes; ++i) {
    shown += "\\n";
  }
  EXPECT_EQ(debug_quoted(escapes), '"' + shown + "\"... (" + std::to_string(escapes.size()) + " bytes)");

  const std::string across = std::string(max_quoted_bytes - 1, 'x') + "\xE2\x82\xAC";
  EXPECT_EQ(debug_quoted(across), '"' + std::string(max_quoted_bytes - 1, 'x') + "\"... (" +
                                      std::to_string(across.size()) + " bytes)");
}

TEST(JsonQuoted, EscapesAsJsonAndReplacesWhatIsNotUtf8) {
  using std::string_literals::operator""s;
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"C:\\Games/MWR \"x\"", R"("C:\\Games/MWR \"x\"")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\0\x01\x1f "s, R"("\u0000\u0001\u001f ")"},
      {"\x7f \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\"\x7f \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
      // One replacement for a byte that starts no character, and one for the start of a character
      // that breaks off, the byte after it read anew.
      {"a\xFF"
       "b\x80",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
      {"\xE2\x82"
       "a\xE2\xE2\x82\xAC",
       "\"\xEF\xBF\xBD"
       "a\xEF\xBF\xBD\xE2\x82\xAC\""},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
      // Overlong forms, surrogates and code points above U+10FFFF start no character.
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_quoted(c.text), c.json);
  }
}

// json_quoted stands in for dump_json of a string value wherever a text alone is written, so the
// two agree byte for byte: on every text of one or two bytes, and on every text of three or four
// bytes drawn from the bytes where UTF-8 changes its rules.
TEST(JsonQuoted, WritesWhatDumpJsonWritesForAString) {
  const auto agrees = [](const std::string& text) {
    const std::string expected = dump_json(nlohmann::ordered_json(text));
    const std::string quoted = json_quoted(text);
    if (quoted == expected) {
      return true;
    }
    std::string bytes;
    for (const unsigned char byte : text) {
      bytes += fmt::format(" {:02x}", byte);
    }
    ADD_FAILURE() << "bytes:" << bytes << "\n  json_quoted: " << quoted << "\n  dump_json:   " << expected;
    return false;
  };
  std::vector<unsigned char> all_bytes(256);
  for (unsigned i = 0; i < all_bytes.size(); ++i) {
    all_bytes[i] = static_cast<unsigned char>(i);
  }
  const std::vector<unsigned char> boundaries = {0x00, 0x1F, '"',  'a',  0x7F, 0x80, 0x8F,
                                                 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                                 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  // Every text of `length` bytes from `alphabet`, up to the first disagreement.
  const auto all_agree = [&](const std::vector<unsigned char>& alphabet, std::size_t length) {
    std::vector<std::size_t> digits(length, 0);
    std::string text(length, '\0');
    for (;;) {
      for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(alphabet[digits[i]]);
      }
      if (!agrees(text)) {
        return false;
      }
      std::size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) {
        digits[i++] = 0;
      }
      if (i == length) {
        return true;
      }
    }
  };
  EXPECT_TRUE(all_agree(all_bytes, 1) && all_agree(all_bytes, 2) && all_agree(boundaries, 3) &&
              all_agree(boundaries, 4));
}

}  // namespace
}  // namespace zelvo::records
