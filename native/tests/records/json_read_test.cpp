#include "records/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "records/quoted.hpp"
#include "support/json.hpp"

namespace zelvo::records {
namespace {

// Integers past 64 bits read as doubles; everything else reads as simdjson reads it, and a number
// no double holds still fails the document.
TEST(ParseJson, ReadsIntegersPast64BitsAsDoubles) {
  struct Case {
    std::string text;
    std::string described;  // describe_unexpected of the array's elements, or the parse error
  };
  const Case cases[] = {
      {"[18446744073709551615, -9223372036854775808]",
       "integer `18446744073709551615`, integer `-9223372036854775808`"},
      {"[18446744073709551616, -9223372036854775809]",
       "floating point `18446744073709552000.0`, floating point `-9223372036854776000.0`"},
      {"[100000000000000000000000000000,0,-0]",
       "floating point `100000000000000000000000000000.0`, integer `0`, integer `0`"},
      {R"(["18446744073709551616", "a\"18446744073709551616", 18446744073709551616])",
       R"(string "18446744073709551616", string "a\"18446744073709551616", floating point `18446744073709552000.0`)"},
      {"{\"18446744073709551616\":18446744073709551616}", "map"},
      {"[1" + std::string(400, '0') + "]", "NUMBER_ERROR"},
      {"[18446744073709551616, 1e400]", "NUMBER_ERROR"},
      {"[018446744073709551616]", "NUMBER_ERROR"},
      {"[18446744073709551616", "TAPE_ERROR"},
      {"[18446744073709551616x]", "NUMBER_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (auto error = parse_json(parser, c.text).get(root)) {
      EXPECT_EQ(simdjson::error_message(error),
                simdjson::error_message(c.described == "NUMBER_ERROR" ? simdjson::NUMBER_ERROR
                                                                      : simdjson::TAPE_ERROR));
      EXPECT_TRUE(c.described == "NUMBER_ERROR" || c.described == "TAPE_ERROR") << c.described;
      continue;
    }
    std::string described;
    if (root.is_array()) {
      for (simdjson::dom::element element : root.get_array()) {
        described += (described.empty() ? "" : ", ") + describe_unexpected(element);
      }
    } else {
      described = describe_unexpected(root);
    }
    EXPECT_EQ(described, c.described);
  }
}

// Floating-point numbers are written as JSON readers write them: the fewest digits that read
// back, never an exponent, always a fraction.
TEST(DescribeUnexpected, WritesFloatingPointNumbersOutInFull) {
  struct Case {
    std::string text;
    std::string described;
  };
  const Case cases[] = {
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.001", "floating point `0.001`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-123.456e1", "floating point `-1234.56`"},
      {"1.8446744073709552e19", "floating point `18446744073709552000.0`"},
      {"1e300", "floating point `1" + std::string(300, '0') + ".0`"},
      {"5e-324", "floating point `0." + std::string(323, '0') + "5`"},
      {"1.7976931348623157e308", "floating point `17976931348623157" + std::string(292, '0') + ".0`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(test::read_json(c.text, describe_unexpected), c.described);
  }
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
