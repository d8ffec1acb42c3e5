#pragma once

#include <simdjson.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// Reading JSON with simdjson, and the shared wording of the readers: how an unexpected value is
// described in an error text.
namespace zelvo::records {

// Parses `text` as one JSON document into `parser`. An integer beyond the 64-bit range reads as
// the nearest double, as JSON readers without big numbers do, so that it fails only the reader
// that reads it (with that reader's own "invalid type: floating point ..." text) and is skipped
// like any value where nobody reads it. A number beyond the range of a double still fails the
// document. Only a document that holds such an integer is copied and parsed a second time.
simdjson::simdjson_result<simdjson::dom::element> parse_json(simdjson::dom::parser& parser,
                                                             std::string_view text);

// parse_json() of a text that already has simdjson's padding after it, read where it is: only a
// document that holds an integer beyond the 64-bit range is copied.
simdjson::simdjson_result<simdjson::dom::element> parse_json(simdjson::dom::parser& parser,
                                                             simdjson::padded_string_view text);

// Describes a value that a reader did not expect: "unit value", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"text\"", "sequence" or "map". A string is quoted by
// debug_quoted (records/quoted.hpp), so a long one is cut.
std::string describe_unexpected(simdjson::dom::element value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(simdjson::dom::element found, std::string_view expected);

// A JSON integer from -2147483648 to 2147483647, or why the value is none: "invalid type: ...,
// expected i32" for anything but an integer, "invalid value: integer `N`, expected i32" out of range.
std::expected<std::int32_t, std::string> read_i32(simdjson::dom::element value);

}  // namespace zelvo::records
