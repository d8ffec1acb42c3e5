#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "records/arguments.hpp"

// A call from the page and the port that answers it: what the shell's message handler, the
// command table and every command body share. No GTK here; the shell implements Page on its web
// view, tests and tools on whatever records or prints.
namespace zelvo::bridge {

// A callback identifier that the page chose for one of its calls.
using CallbackId = std::uint64_t;

// One answer to a call: a success or an error, each carrying one JSON value as text.
struct Reply {
  bool ok = true;
  std::string value;  // JSON text

  static Reply success(std::string json_value) { return Reply{true, std::move(json_value)}; }
  // An error carrying `text` as a JSON string.
  static Reply failure(std::string_view text);
};

// The page as native code on any thread sees it: where replies to its calls go, and its events
// (one page, or every page). Implementations carry the work over to wherever the page lives.
class Page {
 public:
  virtual ~Page() = default;
  // Delivers `reply` to the page's success or error callback; `reply.value` is handed to the page
  // as a value, never as script. Dropped when the page is gone.
  virtual void respond(const Reply& reply, CallbackId success, CallbackId error) = 0;
  // Sends an event with a JSON payload to the page's listeners of `event`. False once the page
  // can no longer take messages (it has closed, or the shell has stopped); the event is dropped
  // then, and so will every later one be.
  [[nodiscard]] virtual bool emit(std::string_view event, std::string_view json_payload) = 0;
};

// A call's arguments, or the reason why the text they came from is not a JSON object. Calls read
// from the page always hold arguments (the protocol refuses anything else); a body that names an
// argument reports the reason with its own "invalid args ..." text.
using CallArguments = std::expected<records::Arguments, std::string>;

// One call of a command: its name, its arguments, parsed once, and the page and callbacks to
// answer. It is answered at most once: respond() delivers the first reply and ignores any later
// one. A moved-from call answers nothing.
class Call {
 public:
  Call(std::string name, CallArguments arguments, std::shared_ptr<Page> page, CallbackId success,
       CallbackId error);
  Call(Call&& other) noexcept;
  Call& operator=(Call&&) = delete;
  ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string& name() const { return name_; }
  const CallArguments& arguments() const { return arguments_; }
  // The page the call came from; null for a call that nobody waits for.
  const std::shared_ptr<Page>& page() const { return page_; }
  CallbackId success_id() const { return success_; }
  CallbackId error_id() const { return error_; }

  void respond(const Reply& reply);

 private:
  std::string name_;
  CallArguments arguments_;
  std::shared_ptr<Page> page_;
  CallbackId success_;
  CallbackId error_;
  std::atomic<bool> answered_{false};
};

}  // namespace zelvo::bridge
