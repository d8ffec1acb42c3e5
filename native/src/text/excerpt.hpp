#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Long texts cut short for messages: log lines and error texts quote what they are about, and a
// value of any size must not make them as large as itself.
namespace zelvo::text {

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// character. Where `text` is not UTF-8 at that point, the cut falls at `max_bytes`.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// What follows a text that was cut: "... (<total_bytes> bytes)".
std::string cut_note(std::size_t total_bytes);

// `text` itself when it holds at most `max_bytes` bytes; otherwise its utf8_prefix of `max_bytes`
// followed by cut_note of its whole size.
std::string excerpt(std::string_view text, std::size_t max_bytes);

}  // namespace zelvo::text
