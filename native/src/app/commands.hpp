#pragma once

#include <asio/awaitable.hpp>
#include <vector>

#include "bridge/call.hpp"
#include "bridge/command_table.hpp"
#include "core/endpoints.hpp"
#include "records/arguments.hpp"

namespace zelvo::net {
class Runtime;
}

namespace zelvo::app {

// What command tasks need besides their call. It must outlive every task started with it.
struct CommandContext {
  net::Runtime& runtime;
  core::Endpoints endpoints;
};

// The body of an asynchronous command: reads its arguments and runs the operation. It may
// suspend; the objects it is given stay alive until it completes.
using TaskBody = asio::awaitable<bridge::Reply> (*)(const bridge::Call& call,
                                                    const records::Arguments& arguments,
                                                    const CommandContext& context);

// The launcher's twelve commands, in a fixed order, as rows of the command table.
// launch_zelvo, find_game_install_location and get_host_os are answered on the dispatching
// thread; the others are started as tasks on `context.runtime`, and their rows return before any
// of their arguments is read. force_panic raises the failure "Force panicked!" (a
// telemetry::Panic) out of its row and leaves the call unanswered; the dispatcher's boundary
// reports it. `context` must outlive the rows.
std::vector<bridge::Command> commands(const CommandContext& context);

// A command's task: runs the body on the call's arguments and answers the call exactly once. A
// failure raised by the body is reported and answered with an error text.
asio::awaitable<void> run_command_task(bridge::Call call, TaskBody body, const CommandContext& context);

}  // namespace zelvo::app
