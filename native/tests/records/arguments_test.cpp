/*
 * Tests Arguments, the JSON object holding a command's arguments, and its typed readers text, flag
 * and int32. Each reader takes the command name and a key. A refusal carries an error of the form
 * "invalid args `key` for command `name`: reason", where the reason names the stored JSON type or
 * value. The local parse helper throws on refusal so tests can use the object directly.
 */
#include "records/arguments.hpp"

#include <gtest/gtest.h>

namespace zelvo::records {
namespace {

// Throws with the parser's message, so a refused fixture fails its test instead of leaving an
// empty result.
Arguments parse(std::string_view json) {
  auto arguments = Arguments::parse(json);
  if (!arguments) {
    throw std::runtime_error(arguments.error());
  }
  return std::move(*arguments);
}

TEST(Arguments, RefusesTextThatIsNotAJsonObject) {
  // A number past the range of a double is no number a reader could hold, wherever it stands.
  const std::string past_doubles = R"({"x":1)" + std::string(400, '0') + "}";
  for (std::string_view text :
       {std::string_view(""), std::string_view("[]"), std::string_view("null"), std::string_view("{"),
        std::string_view("\"x\""), std::string_view(R"({"x":1e400})"), std::string_view(past_doubles)}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Arguments::parse(text).has_value());
  }
}

TEST(Arguments, ReadsEachTypeAndIgnoresOtherKeys) {
  // Unread keys may hold anything the parser accepts, including integers past 64 bits and values
  // nested in arrays. int32 accepts both ends of its range.
  auto arguments = parse(
      R"({"title":"hi \u00e9","flag":false,"past64":18446744073709551616,"duration":-2147483648,"max":2147483647,
          "x":[1,{"below64":-9223372036854775809,"long":123456789012345678901234567890}]})");
  EXPECT_EQ(arguments.text("c", "title"), "hi \u00e9");
  EXPECT_EQ(arguments.flag("c", "flag"), false);
  EXPECT_EQ(arguments.int32("c", "duration"), -2147483648);
  EXPECT_EQ(arguments.int32("c", "max"), 2147483647);
}

TEST(Arguments, ExplainsEachRefusalInTheArgumentErrorWrapper) {
  auto arguments =
      parse(R"({"s":5,"b":"true","big":2147483648,"small":-2147483649,"huge":18446744073709551615,
                             "beyond":18446744073709551616,"f":1.0,"n":null,"o":{},"a":[]})");
  struct Case {
    std::expected<std::int64_t, std::string> (*read)(const Arguments&, std::string_view key);
    std::string_view key;
    std::string_view error;
  };
  // Each reader is adapted to one signature. A successful text or flag read maps to 0, so only
  // errors are compared.
  auto text = [](const Arguments& a, std::string_view key) -> std::expected<std::int64_t, std::string> {
    auto value = a.text("show_notification", key);
    return value ? std::expected<std::int64_t, std::string>(0) : std::unexpected(value.error());
  };
  auto flag = [](const Arguments& a, std::string_view key) -> std::expected<std::int64_t, std::string> {
    auto value = a.flag("check_is_zelvo_outdated", key);
    return value ? std::expected<std::int64_t, std::string>(0) : std::unexpected(value.error());
  };
  auto int32 = [](const Arguments& a, std::string_view key) -> std::expected<std::int64_t, std::string> {
    auto value = a.int32("show_notification", key);
    return value ? std::expected<std::int64_t, std::string>(*value) : std::unexpected(value.error());
  };
  // 18446744073709551615 still fits an unsigned 64-bit integer and is reported as an integer. One
  // more is held as a double and reported as floating point with ".0". The message thus follows
  // how the number was stored, whichever reader asked.
  const Case cases[] = {
      {text, "missing",
       "invalid args `missing` for command `show_notification`: command show_notification missing required "
       "key "
       "missing"},
      {text, "s",
       "invalid args `s` for command `show_notification`: invalid type: integer `5`, expected a string"},
      {text, "n",
       "invalid args `n` for command `show_notification`: invalid type: unit value, expected a string"},
      {flag, "b",
       "invalid args `b` for command `check_is_zelvo_outdated`: invalid type: string \"true\", expected a "
       "boolean"},
      {flag, "o",
       "invalid args `o` for command `check_is_zelvo_outdated`: invalid type: map, expected a boolean"},
      {int32, "big",
       "invalid args `big` for command `show_notification`: invalid value: integer `2147483648`, expected "
       "i32"},
      {int32, "small",
       "invalid args `small` for command `show_notification`: invalid value: integer `-2147483649`, expected "
       "i32"},
      {int32, "huge",
       "invalid args `huge` for command `show_notification`: invalid value: integer `18446744073709551615`, "
       "expected i32"},
      {int32, "beyond",
       "invalid args `beyond` for command `show_notification`: invalid type: floating point "
       "`18446744073709552000.0`, expected i32"},
      {text, "beyond",
       "invalid args `beyond` for command `show_notification`: invalid type: floating point "
       "`18446744073709552000.0`, expected a string"},
      {int32, "f",
       "invalid args `f` for command `show_notification`: invalid type: floating point `1.0`, expected i32"},
      {int32, "a", "invalid args `a` for command `show_notification`: invalid type: sequence, expected i32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto result = c.read(arguments, c.key);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Arguments, TakesTheLastOfARepeatedKey) {
  // Unlike a repeated GameInstall field, a repeated argument key is no error: the later value
  // replaces the earlier one.
  auto arguments = parse(R"({"gamePath":"first","gamePath":"second"})");
  EXPECT_EQ(arguments.text("verify_install_location", "gamePath"), "second");
}

}  // namespace
}  // namespace zelvo::records
