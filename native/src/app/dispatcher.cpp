#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include "app/command_tasks.hpp"
#include "core/game_location.hpp"
#include "records/game_install.hpp"
#include "records/json_text.hpp"
#include "telemetry/panic.hpp"

namespace zelvo::app {

namespace {

Reply text_reply(const std::expected<std::string, std::string>& result) {
  if (!result) {
    return Reply::failure(result.error());
  }
  return Reply::success(records::dump_json(*result));
}

void launch(Invocation& invocation) {
  auto arguments = records::Arguments::parse(invocation.arguments());
  if (!arguments) {
    invocation.respond(
        Reply::failure(records::invalid_args("gameInstall", invocation.name(), arguments.error())));
    return;
  }
  auto install = records::game_install_from_command(*arguments, invocation.name());
  if (!install) {
    invocation.respond(Reply::failure(install.error()));
    return;
  }
  invocation.respond(text_reply(core::launch_zelvo(*install)));
}

void find_install(Invocation& invocation) {
  auto install = core::find_game_install_location();
  if (!install) {
    invocation.respond(Reply::failure(install.error()));
    return;
  }
  invocation.respond(Reply::success(records::dump_json(records::game_install_to_value(*install))));
}

}  // namespace

void dispatch_command(Invocation invocation, const CommandContext& context) {
  const std::string& name = invocation.name();
  if (TaskBody body = find_task_body(name)) {
    context.runtime.spawn(run_command_task(std::move(invocation), body, context));
  } else if (name == "launch_zelvo") {
    launch(invocation);
  } else if (name == "find_game_install_location") {
    find_install(invocation);
  } else if (name == "get_host_os") {
    invocation.respond(Reply::success(records::dump_json(core::host_os)));
  } else if (name == "force_panic") {
    telemetry::panic("Force panicked!");
  } else {
    invocation.respond(Reply::failure(fmt::format("command {} not found", name)));
  }
}

}  // namespace zelvo::app
