#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Texts in double quotes: the debug form that error texts and log lines show, and the JSON string
// that replies and events carry. Neither needs a JSON library, so that code which only quotes a
// text does not compile one.
namespace zelvo::records {

// The longest text that debug_quoted shows whole.
inline constexpr std::size_t max_quoted_bytes = 500;

// The text in double quotes with backslash, double quote and control characters escaped by a
// backslash (\n, \r, \t, \0, else \u{hex}); every other character stands as it is. A text longer
// than max_quoted_bytes shows its first max_quoted_bytes bytes (up to a character boundary) in the
// quotes, followed by "... (<size of the whole text> bytes)".
std::string debug_quoted(std::string_view text);

// The text as a JSON string, byte for byte as records::dump_json writes a string value: double
// quote and backslash escaped by a backslash, as are \b, \f, \n, \r and \t; the other characters
// below U+0020 as \u00xx (lower-case hex); every other character, DEL and non-ASCII included, as it
// stands. Bytes that are not UTF-8 are replaced by U+FFFD, one for each maximal start of a
// well-formed sequence that breaks off and one for each byte that starts none.
std::string json_quoted(std::string_view text);

}  // namespace zelvo::records
