#include "app/command_tasks.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/game_location.hpp"
#include "telemetry/panic.hpp"

namespace zelvo::app {

namespace {

// Commands whose operation this build does not have yet.
asio::awaitable<Reply> not_available(const Invocation& invocation, const records::Arguments&,
                                     const CommandContext&) {
  co_return Reply::failure(fmt::format("command {} is not available yet", invocation.name()));
}

asio::awaitable<Reply> invoke_verify_install_location(const Invocation& invocation,
                                                      const records::Arguments& arguments,
                                                      const CommandContext&) {
  auto game_path = arguments.text(invocation.name(), "gamePath");
  if (!game_path) {
    co_return Reply::failure(game_path.error());
  }
  co_return Reply::success(core::verify_install_location(*game_path) ? "true" : "false");
}

asio::awaitable<Reply> is_debug_mode(const Invocation&, const records::Arguments&, const CommandContext&) {
  co_return Reply::success("false");
}

constexpr std::array<std::pair<std::string_view, TaskBody>, 8> task_bodies{{
    {"update_zelvo", not_available},
    {"is_debug_mode", is_debug_mode},
    {"show_notification", not_available},
    {"install_zelvo_wrapper", not_available},
    {"check_is_zelvo_outdated", not_available},
    {"get_zelvo_version_number", not_available},
    {"verify_install_location", invoke_verify_install_location},
    {"get_server_player_count", not_available},
}};

}  // namespace

TaskBody find_task_body(std::string_view name) {
  for (const auto& [command, body] : task_bodies) {
    if (command == name) {
      return body;
    }
  }
  return nullptr;
}

asio::awaitable<void> run_command_task(Invocation invocation, TaskBody body, const CommandContext& context) {
  Reply reply;
  try {
    auto arguments = records::Arguments::parse(invocation.arguments());
    if (arguments) {
      reply = co_await body(invocation, *arguments, context);
    } else {
      reply = Reply::failure(
          fmt::format("invalid args for command `{}`: {}", invocation.name(), arguments.error()));
    }
  } catch (...) {
    telemetry::report_current_exception();
    reply = Reply::failure(fmt::format("command {} failed unexpectedly", invocation.name()));
  }
  invocation.respond(reply);
}

}  // namespace zelvo::app
