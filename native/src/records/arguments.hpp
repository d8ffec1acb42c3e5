#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "records/json_value.hpp"

namespace zelvo::records {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The arguments of one command invocation: a JSON object whose top-level keys are the argument
// keys. Each reader fetches one key and gives its value or the complete argument error text
// ("invalid args `{key}` for command `{command}`: {reason}"). Keys nobody reads are ignored.
// Not thread-safe; an instance belongs to the command that reads it.
class Arguments {
 public:
  // Fails with a reason when the text is not a JSON object.
  static std::expected<Arguments, std::string> parse(std::string_view json_object);
  // The arguments `object` of a document that `parser` has parsed already (a whole page message):
  // read in place, not parsed again.
  static Arguments adopt(std::unique_ptr<simdjson::dom::parser> parser, simdjson::dom::object object);

  // The object as compact JSON text, as written: key order and repeated keys kept.
  std::string json() const;

  Arguments(Arguments&&) noexcept;
  Arguments& operator=(Arguments&&) noexcept;
  ~Arguments();

  // The value of `key` (the last one, should the object hold the key twice), or the reason
  // "command {command} missing required key {key}" when it is absent. Reading the value takes
  // records/json_read.hpp.
  std::expected<simdjson::dom::element, std::string> require(std::string_view command,
                                                             std::string_view key) const;

  // A JSON string.
  std::expected<std::string, std::string> text(std::string_view command, std::string_view key) const;
  // true or false.
  std::expected<bool, std::string> flag(std::string_view command, std::string_view key) const;
  // A JSON integer from -2147483648 to 2147483647.
  std::expected<std::int32_t, std::string> int32(std::string_view command, std::string_view key) const;

 private:
  struct Document;

  Arguments();

  // The parsed object and the parser that owns it; on the heap, so that moving Arguments keeps the
  // object valid.
  std::unique_ptr<Document> document_;
};

}  // namespace zelvo::records
