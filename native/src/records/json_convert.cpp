#include "records/json_convert.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::records {

namespace {

// The value of an element whose type the caller has checked.
template <class T>
T read(simdjson::dom::element value) {
  T read_value{};
  return value.get(read_value) == simdjson::SUCCESS ? read_value : T{};
}

}  // namespace

nlohmann::ordered_json to_ordered_json(simdjson::dom::element value) {
  using Json = nlohmann::ordered_json;
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY: {
      Json array = Json::array();
      const auto items = read<simdjson::dom::array>(value);
      for (auto item : items) {
        array.push_back(to_ordered_json(item));
      }
      return array;
    }
    case simdjson::dom::element_type::OBJECT: {
      Json object = Json::object();
      const auto fields = read<simdjson::dom::object>(value);
      for (auto field : fields) {
        object[std::string(field.key)] = to_ordered_json(field.value);
      }
      return object;
    }
    case simdjson::dom::element_type::INT64: {
      const auto number = read<std::int64_t>(value);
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

}  // namespace zelvo::records
