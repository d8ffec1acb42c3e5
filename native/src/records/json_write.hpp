#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Writing JSON values built with nlohmann. A text alone needs no JSON library: json_quoted
// (records/quoted.hpp) writes it exactly as dump_json writes a string value.
namespace zelvo::records {

// Compact JSON text of a value. Bytes that are not UTF-8 are replaced, never thrown over. Recurses
// once a level of nesting: a value taken in from outside must have been bounded by its reader
// (max_json_depth in records/json_value.hpp), as to_ordered_json and the settings store do.
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace zelvo::records
