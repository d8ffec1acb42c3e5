#pragma once

#include <simdjson.h>

#include <nlohmann/json.hpp>

// A value read with simdjson, taken over by nlohmann's ordered_json for writing, without printing
// and parsing it again.
namespace zelvo::records {

// `value` as ordered_json, exactly as nlohmann would have parsed its text: integers from 0 up are
// unsigned, every floating-point number stays one, and an object that names a key twice keeps
// the key where it came first, with the value that came last.
nlohmann::ordered_json to_ordered_json(simdjson::dom::element value);

}  // namespace zelvo::records
