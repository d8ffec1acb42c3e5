#pragma once

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// Shared wording of the JSON readers: how an unexpected value is described in an error text,
// and the quoted debug form of a text.
namespace zelvo::records {

// Parses `text` as one JSON document into `parser`. An integer beyond the 64-bit range reads as
// the nearest double, as JSON readers without big numbers do, so that it fails only the reader
// that reads it (with that reader's own "invalid type: floating point ..." text) and is skipped
// like any value where nobody reads it. A number beyond the range of a double still fails the
// document. Only a document that holds such an integer is copied and parsed a second time.
simdjson::simdjson_result<simdjson::dom::element> parse_json(simdjson::dom::parser& parser,
                                                             std::string_view text);

// Describes a value that a reader did not expect: "unit value", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"text\"", "sequence" or "map". A string is quoted by
// debug_quoted, so a long one is cut.
std::string describe_unexpected(simdjson::dom::element value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(simdjson::dom::element found, std::string_view expected);

// A JSON integer from -2147483648 to 2147483647, or why the value is none: "invalid type: ...,
// expected i32" for anything but an integer, "invalid value: integer `N`, expected i32" out of range.
std::expected<std::int32_t, std::string> read_i32(simdjson::dom::element value);

// The longest text that debug_quoted shows whole.
inline constexpr std::size_t max_quoted_bytes = 500;

// The text in double quotes with backslash, double quote and control characters escaped by a
// backslash (\n, \r, \t, \0, else \u{hex}); every other character stands as it is. A text longer
// than max_quoted_bytes shows its first max_quoted_bytes bytes (up to a character boundary) in the
// quotes, followed by "... (<size of the whole text> bytes)".
std::string debug_quoted(std::string_view text);

// Compact JSON text of a value. Bytes that are not UTF-8 are replaced, never thrown over. Recurses
// once a level of nesting: a value taken in from outside must have been bounded by its reader
// (max_json_depth in json_value.hpp), as to_ordered_json and the settings store do.
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace zelvo::records
