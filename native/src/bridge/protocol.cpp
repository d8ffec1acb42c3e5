#include "bridge/protocol.hpp"

#include <fmt/format.h>

#include <simdjson.h>

#include "records/json_read.hpp"
#include "records/json_value.hpp"
#include "records/quoted.hpp"

namespace zelvo::bridge {

namespace {

constexpr std::uint64_t largest_safe_integer = (std::uint64_t{1} << 53) - 1;

// The parser's own bound, which it keeps without recursing: nothing deeper reaches a command.
constexpr std::size_t max_message_depth = simdjson::DEFAULT_MAX_DEPTH;
// A value one level past what commands take in still fits in a call (the message's object and
// the arguments' around it), so that the command that reads it says what is wrong with it.
static_assert(max_message_depth > records::max_json_depth + 2);

std::expected<CallbackId, std::string> read_id(simdjson::dom::object message, const char* key) {
  std::uint64_t id = 0;
  if (message[key].get_uint64().get(id) != simdjson::SUCCESS || id > largest_safe_integer) {
    return std::unexpected(fmt::format("\"{}\" is not a callback identifier", key));
  }
  return id;
}

}  // namespace

std::expected<Call, std::string> read_page_call(std::string_view message, std::shared_ptr<Page> page) {
  // The parser holds the document, which the call's arguments read from: it goes with them.
  auto parser = std::make_unique<simdjson::dom::parser>();
  const auto document = records::parse_json(*parser, message);
  if (document.error() == simdjson::DEPTH_ERROR) {
    return std::unexpected(fmt::format("the message is nested deeper than {} levels", max_message_depth));
  }
  simdjson::dom::object parsed;
  if (document.get_object().get(parsed) != simdjson::SUCCESS) {
    return std::unexpected(std::string("the message is not a JSON object"));
  }
  std::string_view name;
  if (parsed["cmd"].get_string().get(name) != simdjson::SUCCESS) {
    return std::unexpected(std::string("\"cmd\" is not a text"));
  }
  auto success = read_id(parsed, "success");
  if (!success) {
    return std::unexpected(success.error());
  }
  auto error = read_id(parsed, "error");
  if (!error) {
    return std::unexpected(error.error());
  }
  // The arguments travel on as the page wrote them: the command's own reader decides what they mean.
  simdjson::dom::element args;
  if (parsed["args"].get(args) != simdjson::SUCCESS) {
    return Call(std::string(name), records::Arguments::parse("{}"), std::move(page), *success, *error);
  }
  simdjson::dom::object object;
  if (args.get_object().get(object) != simdjson::SUCCESS) {
    return std::unexpected(std::string("\"args\" is not a JSON object"));
  }
  std::string call_name(name);
  return Call(std::move(call_name), records::Arguments::adopt(std::move(parser), object), std::move(page),
              *success, *error);
}

std::string reply_message(CallbackId success, CallbackId error, bool ok, std::string_view json_value) {
  return fmt::format(R"({{"kind":"reply","success":{},"error":{},"ok":{},"value":{}}})", success, error, ok,
                     json_value);
}

std::string event_message(std::string_view event, std::string_view json_payload) {
  return fmt::format(R"({{"kind":"event","event":{},"payload":{}}})", records::json_quoted(event),
                     json_payload);
}

std::string delivery_script(std::string_view message) {
  return fmt::format("window.__zelvo_ipc&&window.__zelvo_ipc({});", records::json_quoted(message));
}

}  // namespace zelvo::bridge
