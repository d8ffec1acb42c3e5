/*
 * Wraps one command's JSON arguments object together with the simdjson parser whose memory the
 * object's views point into, so the two live and move as one unit. An instance comes from parse,
 * which parses the text itself, or from adopt, which takes over an object already parsed
 * elsewhere. Each typed reader calls require to find the key, then checks the value's type. Every
 * failure is wrapped by invalid_args into the full argument error text.
 */
#include "records/arguments.hpp"

#include <fmt/format.h>

#include "records/json_read.hpp"

namespace zelvo::records {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The root is only a view into the parser's memory, so keeping both in one struct ties their
// lifetimes together.
struct Arguments::Document {
  std::unique_ptr<simdjson::dom::parser> parser = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::object root;
};

Arguments::Arguments() : document_(std::make_unique<Document>()) {}
Arguments::Arguments(Arguments&&) noexcept = default;
Arguments& Arguments::operator=(Arguments&&) noexcept = default;
Arguments::~Arguments() = default;

std::expected<Arguments, std::string> Arguments::parse(std::string_view json_object) {
  Arguments arguments;
  simdjson::dom::element root;
  // Parsing goes into this instance's own parser, so the root read below still points at live
  // memory once the instance is moved out and returned.
  if (auto error = parse_json(*arguments.document_->parser, json_object).get(root)) {
    return std::unexpected(fmt::format("the arguments are not JSON: {}", simdjson::error_message(error)));
  }
  if (root.get_object().get(arguments.document_->root)) {
    return std::unexpected("the arguments are not a JSON object");
  }
  return arguments;
}

// The parser built by the constructor is replaced rather than used, so the object is kept with the
// parser whose memory it points into.
Arguments Arguments::adopt(std::unique_ptr<simdjson::dom::parser> parser, simdjson::dom::object object) {
  Arguments arguments;
  arguments.document_->parser = std::move(parser);
  arguments.document_->root = object;
  return arguments;
}

std::string Arguments::json() const {
  return simdjson::to_string(document_->root);
}

std::expected<simdjson::dom::element, std::string> Arguments::require(std::string_view command,
                                                                      std::string_view key) const {
  std::optional<simdjson::dom::element> found;
  // There is no early exit, because every field is visited: with {"a":1,"a":2} the later value 2
  // wins.
  for (auto field : document_->root) {
    if (field.key == key) {
      found = field.value;
    }
  }
  if (!found) {
    return std::unexpected(fmt::format("command {} missing required key {}", command, key));
  }
  return *found;
}

std::expected<std::string, std::string> Arguments::text(std::string_view command,
                                                        std::string_view key) const {
  auto value = require(command, key);
  if (!value) {
    // The reason from require is nested, giving for example: invalid args `path` for command
    // `open`: command open missing required key path.
    return std::unexpected(invalid_args(key, command, value.error()));
  }
  std::string_view text;
  if (value->get_string().get(text)) {
    return std::unexpected(invalid_args(key, command, invalid_type(*value, "a string")));
  }
  // The text is copied out because the view points into the parser's memory.
  return std::string(text);
}

std::expected<bool, std::string> Arguments::flag(std::string_view command, std::string_view key) const {
  auto value = require(command, key);
  if (!value) {
    return std::unexpected(invalid_args(key, command, value.error()));
  }
  bool flag = false;
  if (value->get_bool().get(flag)) {
    return std::unexpected(invalid_args(key, command, invalid_type(*value, "a boolean")));
  }
  return flag;
}

std::expected<std::int32_t, std::string> Arguments::int32(std::string_view command,
                                                          std::string_view key) const {
  auto value = require(command, key);
  if (!value) {
    return std::unexpected(invalid_args(key, command, value.error()));
  }
  auto number = read_i32(*value);
  if (!number) {
    return std::unexpected(invalid_args(key, command, number.error()));
  }
  return *number;
}

}  // namespace zelvo::records
