#pragma once

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>

#include "records/json_value.hpp"

// A value read with simdjson, taken over by nlohmann's ordered_json for writing, without printing
// and parsing it again, within the bound on how deeply a value taken in from outside may nest.
namespace zelvo::records {

// The reason for refusing a value past max_json_depth: "nested deeper than 128 levels".
std::string nested_too_deep_text();

// Whether `value` nests more than `levels` levels of arrays and objects. Recurses at most
// `levels` + 1 deep, however deep the value is.
bool nested_deeper_than(const nlohmann::ordered_json& value, std::size_t levels);

// `value` as ordered_json, exactly as nlohmann would have parsed its text: integers from 0 up are
// unsigned, every floating-point number stays one, and an object that names a key twice keeps
// the key where it came first, with the value that came last. A value nested deeper than
// max_json_depth is refused with nested_too_deep_text().
std::expected<nlohmann::ordered_json, std::string> to_ordered_json(simdjson::dom::element value);

}  // namespace zelvo::records
