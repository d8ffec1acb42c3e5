/*
 * Routes one invocation by its name. An unknown name gets a failure reply. A task command is
 * spawned on the runtime with the invocation moved into it. Any other command runs inline, on the
 * calling thread.
 */
#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include "app/commands.hpp"
#include "net/runtime.hpp"

namespace zelvo::app {

void dispatch_command(Invocation invocation, const CommandContext& context) {
  const Command* command = find_command(invocation.name());
  if (command == nullptr) {
    invocation.respond(Reply::failure(fmt::format("command {} not found", invocation.name())));
  } else if (command->runs == Runs::task) {
    context.runtime.spawn(run_command_task(std::move(invocation), command->task, context));
  } else {
    command->main_thread(invocation);
  }
}

}  // namespace zelvo::app
