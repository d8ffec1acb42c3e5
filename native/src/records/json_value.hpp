#pragma once

#include <cstddef>

// The simdjson DOM types that the declarations of readers name, declared without the library, so
// that a header declaring a reader stays light. Code that calls a reader or defines one works with
// values and includes records/json_read.hpp.
namespace simdjson::dom {
class element;
class object;
class parser;
}  // namespace simdjson::dom

namespace zelvo::records {

// The most levels of arrays and objects that a value from a page or a file may nest: a number,
// text, true, false or null has none, [] and {} have one, [[1]] two. Converting, printing and
// comparing values recurse once a level, so a value without this bound (two bytes of text a
// level) would overflow the stack. Every reader that takes such values in refuses deeper ones.
inline constexpr std::size_t max_json_depth = 128;

}  // namespace zelvo::records
