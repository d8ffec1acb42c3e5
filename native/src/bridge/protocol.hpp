#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/call.hpp"

// The messages between the page's `window.zelvo` (page_api.js, relay.js) and the native side, as
// texts. Kept apart from GTK so that the protocol is tested without a window.
//
// Page -> native: one JSON object {"cmd": name, "args": object, "success": id, "error": id}, where
// the ids are the page's callback identifiers (integers from 0 to 2^53 - 1) and "args" may be
// absent (no arguments). A message nests at most 1024 levels of arrays and objects, the object
// itself counted; a command bounds what it takes in further (records::max_json_depth).
// Native -> page: a script that hands the page's receiver one JSON text, passed as a JS string
// literal and parsed by the page, so that no native value is ever read as script:
//   {"kind":"reply","success":id,"error":id,"ok":bool,"value":<json>}
//   {"kind":"event","event":name,"payload":<json>}
namespace zelvo::bridge {

// Reads one message from the page, parsed once: the call carries its arguments as the page wrote
// them (key order and repeated keys included), and answers `page`. The error says what is wrong
// with the message.
std::expected<Call, std::string> read_page_call(std::string_view message, std::shared_ptr<Page> page);

// The message of a reply; `json_value` must be JSON text.
std::string reply_message(CallbackId success, CallbackId error, bool ok, std::string_view json_value);

// The message of an event; `json_payload` must be JSON text.
std::string event_message(std::string_view event, std::string_view json_payload);

// The script that hands `message` to the page's receiver.
std::string delivery_script(std::string_view message);

}  // namespace zelvo::bridge
