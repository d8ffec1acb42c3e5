#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/invocation.hpp"
#include "records/arguments.hpp"

namespace zelvo::app {

// The body of an asynchronous command: reads its arguments and runs the operation. It may
// suspend; the objects it is given stay alive until it completes.
using TaskBody = asio::awaitable<Reply> (*)(const Invocation& invocation, const records::Arguments& arguments,
                                            const CommandContext& context);

// The body of the asynchronous command `name`, or null when `name` is not one of them.
TaskBody find_task_body(std::string_view name);

// A command's task: parses the arguments, runs the body, and answers the invocation exactly
// once. A failure raised by the body is reported and answered with an error text.
asio::awaitable<void> run_command_task(Invocation invocation, TaskBody body, const CommandContext& context);

}  // namespace zelvo::app
