#pragma once

#include <simdjson.h>

#include <string_view>

#include "records/json_read.hpp"

namespace zelvo::test {

// Parses `json` and gives `reader` the parsed value, as the launcher's readers receive it.
template <class Reader>
auto read_json(std::string_view json, Reader reader) {
  simdjson::dom::parser parser;
  simdjson::dom::element value = records::parse_json(parser, json);
  return reader(value);
}

}  // namespace zelvo::test
