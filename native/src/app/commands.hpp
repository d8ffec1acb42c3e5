#pragma once

#include <asio/awaitable.hpp>
#include <span>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/invocation.hpp"
#include "records/arguments.hpp"

namespace zelvo::app {

// Where a command's work runs: on the thread that dispatches it (the window's main thread), or
// as a task of its own on the runtime.
enum class Runs { main_thread, task };

// The body of a command answered on the dispatching thread: it answers the invocation itself
// (force_panic raises instead and leaves it unanswered).
using MainThreadBody = void (*)(Invocation& invocation);

// The body of an asynchronous command: reads its arguments and runs the operation. It may
// suspend; the objects it is given stay alive until it completes.
using TaskBody = asio::awaitable<Reply> (*)(const Invocation& invocation, const records::Arguments& arguments,
                                            const CommandContext& context);

// One command of the channel. Exactly one of the two bodies is set, as `runs` says.
struct Command {
  std::string_view name;
  Runs runs;
  MainThreadBody main_thread;
  TaskBody task;
};

// The launcher's twelve commands, in a fixed order.
std::span<const Command> commands();

// The command named exactly `name` (byte for byte, case-sensitive), or null.
const Command* find_command(std::string_view name);

// A command's task: parses the arguments, runs the body, and answers the invocation exactly
// once. A failure raised by the body is reported and answered with an error text.
asio::awaitable<void> run_command_task(Invocation invocation, TaskBody body, const CommandContext& context);

}  // namespace zelvo::app
