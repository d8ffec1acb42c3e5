/*
 * Converts a parsed simdjson element into nlohmann ordered_json by walking it recursively. Each
 * array or object spends one level from a budget, so a value past max_json_depth is refused
 * instead of overflowing the stack. to_ordered_json starts the walk with max_json_depth, and
 * nested_deeper_than applies the same count to a value already held as ordered_json.
 */
#include "records/json_convert.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::records {

namespace {

using Json = nlohmann::ordered_json;

// The value of an element whose type the caller has checked.
template <class T>
T read(simdjson::dom::element value) {
  // If the get fails, this falls back to a default T, so a mismatch gives zero, false or an empty
  // value rather than an error.
  T read_value{};
  return value.get(read_value) == simdjson::SUCCESS ? read_value : T{};
}

// `value` converted, or nothing when it nests more than `levels` levels.
std::optional<Json> convert(simdjson::dom::element value, std::size_t levels) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: {
      // With 128 levels, a 128-deep value reaches its innermost container with 1 level left and
      // passes. A 129-deep one reaches a container with 0 left, and the whole conversion fails.
      if (levels == 0) {
        return std::nullopt;
      }
      Json array = Json::array();
      const auto items = read<simdjson::dom::array>(value);
      for (auto item : items) {
        auto converted = convert(item, levels - 1);
        if (!converted) {
          return std::nullopt;
        }
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case simdjson::dom::element_type::OBJECT: {
      if (levels == 0) {
        return std::nullopt;
      }
      Json object = Json::object();
      const auto fields = read<simdjson::dom::object>(value);
      for (auto field : fields) {
        auto converted = convert(field.value, levels - 1);
        if (!converted) {
          return std::nullopt;
        }
        // operator[] overwrites an existing key in place, so a repeated key keeps its first
        // position and its last value.
        object[std::string(field.key)] = std::move(*converted);
      }
      return object;
    }
    case simdjson::dom::element_type::INT64: {
      const auto number = read<std::int64_t>(value);
      // Non-negative integers are stored as unsigned, the same way nlohmann's parser stores them.
      return number >= 0 ? Json(static_cast<std::uint64_t>(number)) : Json(number);
    }
    case simdjson::dom::element_type::UINT64: {
      const auto number = read<std::uint64_t>(value);
      return Json(number);
    }
    case simdjson::dom::element_type::DOUBLE: {
      const auto number = read<double>(value);
      return Json(number);
    }
    case simdjson::dom::element_type::STRING: {
      const auto text = read<std::string_view>(value);
      return Json(std::string(text));
    }
    case simdjson::dom::element_type::BOOL: {
      const auto flag = read<bool>(value);
      return Json(flag);
    }
    case simdjson::dom::element_type::NULL_VALUE: break;
  }
  return Json(nullptr);
}

}  // namespace

std::string nested_too_deep_text() {
  return fmt::format("nested deeper than {} levels", max_json_depth);
}

bool nested_deeper_than(const Json& value, std::size_t levels) {
  if (!value.is_structured()) {
    return false;
  }
  if (levels == 0) {
    return true;
  }
  // Example with levels 1: for [[1]], the inner array is checked with levels 0 and, being
  // structured, returns true.
  for (const auto& item : value) {
    if (nested_deeper_than(item, levels - 1)) {
      return true;
    }
  }
  return false;
}

std::expected<Json, std::string> to_ordered_json(simdjson::dom::element value) {
  auto converted = convert(value, max_json_depth);
  if (!converted) {
    return std::unexpected(nested_too_deep_text());
  }
  return std::move(*converted);
}

}  // namespace zelvo::records
