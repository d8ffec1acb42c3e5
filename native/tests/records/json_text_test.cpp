#include "records/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"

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

TEST(InvalidType, QuotesAHugeStringValueShortly) {
  const std::string value(16 << 20, 'v');
  const std::string error = test::read_json(
      '"' + value + '"', [](simdjson::dom::element element) { return invalid_type(element, "i32"); });
  EXPECT_EQ(error, "invalid type: string \"" + std::string(max_quoted_bytes, 'v') + "\"... (" +
                       std::to_string(value.size()) + " bytes), expected i32");
}

}  // namespace
}  // namespace zelvo::records
