#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Unrecoverable failures. A failure is raised by throwing Panic; it unwinds to the nearest
// boundary (a command task, a window callback, a tool's main), which reports it with
// report_panic() on the same thread and goes on. Reporting runs the installed hooks, newest
// first, then writes the standard panic message to standard error.
namespace zelvo::telemetry {

struct PanicInfo {
  std::string message;  // the failure's text; "Any { .. }" when it carried none
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  // Return addresses of the raising thread where the failure was raised, innermost first; empty
  // when unknown (a crash reporter then takes the reporting thread's).
  std::vector<std::uintptr_t> stack{};
};

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current());
  const std::source_location& where() const noexcept { return where_; }
  // The stack where it was raised (PanicInfo::stack).
  const std::vector<std::uintptr_t>& stack() const noexcept { return stack_; }

 private:
  std::source_location where_;
  std::vector<std::uintptr_t> stack_;
};

// Raises the failure `message` on the calling thread.
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

using PanicHook = std::function<void(const PanicInfo&)>;

// Adds a hook that sees every reported failure before the hooks added earlier. Call at start-up,
// before any failure can be raised.
void add_panic_hook(PanicHook hook);

// Reports the exception currently being handled (call inside a catch block): a Panic with its
// text and location, any other exception with its what() text, anything else as "Any { .. }".
void report_current_exception();

// Reports one failure: the hooks, then "thread '<name>' panicked at file:line:column:\n<message>"
// on standard error.
void report_panic(const PanicInfo& info);

}  // namespace zelvo::telemetry
