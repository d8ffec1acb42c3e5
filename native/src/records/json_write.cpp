/*
 * Writes ordered_json as compact text, keeping non-ASCII and replacing bytes that are not UTF-8.
 */
#include "records/json_write.hpp"

namespace zelvo::records {

std::string dump_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvo::records
