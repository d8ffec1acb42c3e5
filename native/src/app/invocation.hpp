#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelvo::app {

using CallbackId = std::uint64_t;

// One answer to a command: a success or an error, each carrying one JSON value as text.
struct Reply {
  bool ok = true;
  std::string value;  // JSON text

  static Reply success(std::string json_value) { return Reply{true, std::move(json_value)}; }
  // An error carrying `text` as a JSON string.
  static Reply failure(std::string_view text);
};

// Where native events go: one page, or every page of the application. Implementations may be
// called from any thread and carry the event over to wherever the page lives.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends an event with a JSON payload. False when the page can no longer take messages (it has
  // closed, or the shell has stopped); the event is dropped then, and so will every later one be.
  [[nodiscard]] virtual bool emit(std::string_view event, std::string_view json_payload) = 0;
};

// The window that invoked a command, as commands see it: its page's events, and the replies to
// the page's calls. Callable from any thread, as EventSink is.
class Window : public EventSink {
 public:
  // Delivers a reply to the page's success or error callback. A reply for a page that is gone
  // is dropped.
  virtual void respond(const Reply& reply, CallbackId success, CallbackId error) = 0;
};

// One call of a command from the page. It is answered at most once: respond() delivers the first
// reply and ignores any later one.
class Invocation {
 public:
  Invocation(std::string name, std::string arguments, std::shared_ptr<Window> window, CallbackId success,
             CallbackId error);
  Invocation(Invocation&& other) noexcept;
  Invocation& operator=(Invocation&&) = delete;

  const std::string& name() const { return name_; }
  // The arguments: a JSON object whose top-level keys are the argument keys.
  const std::string& arguments() const { return arguments_; }
  const std::shared_ptr<Window>& window() const { return window_; }

  void respond(const Reply& reply);

 private:
  std::string name_;
  std::string arguments_;
  std::shared_ptr<Window> window_;
  CallbackId success_;
  CallbackId error_;
  std::atomic<bool> answered_{false};
};

}  // namespace zelvo::app
