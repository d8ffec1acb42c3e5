#pragma once

// The simdjson DOM types that the declarations of readers name, declared without the library, so
// that a header declaring a reader stays light. Code that calls a reader or defines one works with
// values and includes records/json_read.hpp.
namespace simdjson::dom {
class element;
class object;
class parser;
}  // namespace simdjson::dom
