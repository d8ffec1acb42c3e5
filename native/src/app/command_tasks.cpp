/*
 * Maps the names of asynchronous commands to coroutine bodies, and runs one body as a task that
 * always answers its invocation. find_task_body looks a name up in a fixed table of eight entries.
 * run_command_task parses the invocation's argument text, awaits the body with the parsed
 * arguments and the shared context, and turns a parse error or a thrown exception into a failure
 * reply. Four of the eight names lead to not_available, and is_debug_mode always answers false.
 */
#include "app/command_tasks.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/game_location.hpp"
#include "core/hashing.hpp"
#include "core/outdated.hpp"
#include "records/game_install.hpp"
#include "records/json_text.hpp"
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
  // A missing or mistyped gamePath is answered with the error text that Arguments produced,
  // unchanged.
  auto game_path = arguments.text(invocation.name(), "gamePath");
  if (!game_path) {
    co_return Reply::failure(game_path.error());
  }
  // The reply is the bare JSON literal true or false, not a quoted string.
  co_return Reply::success(core::verify_install_location(*game_path) ? "true" : "false");
}

asio::awaitable<Reply> invoke_get_zelvo_version_number(const Invocation& invocation,
                                                       const records::Arguments& arguments,
                                                       const CommandContext&) {
  auto install = records::game_install_from_command(arguments, invocation.name());
  if (!install) {
    co_return Reply::failure(install.error());
  }
  auto version = core::get_zelvo_version_number(*install);
  if (!version) {
    co_return Reply::failure(version.error());
  }
  co_return Reply::success(records::dump_json(*version));
}

asio::awaitable<Reply> invoke_check_is_zelvo_outdated(const Invocation& invocation,
                                                      const records::Arguments& arguments,
                                                      const CommandContext& context) {
  auto install = records::game_install_from_command(arguments, invocation.name());
  if (!install) {
    co_return Reply::failure(install.error());
  }
  auto region = arguments.text(invocation.name(), "gameRegion");
  if (!region) {
    co_return Reply::failure(region.error());
  }
  auto additional = arguments.flag(invocation.name(), "additionalContent");
  if (!additional) {
    co_return Reply::failure(additional.error());
  }
  // The arguments were read in the order install, region, additionalContent, so the first bad one
  // decides the error; install and region are moved into the call, which may suspend.
  auto outdated = co_await core::check_is_zelvo_outdated(
      context.runtime, context.endpoints, std::move(*install), std::move(*region), *additional);
  if (!outdated) {
    co_return Reply::failure(outdated.error());
  }
  // The two halves of the result are written as a two-element JSON array, first then second.
  co_return Reply::success(fmt::format("[{},{}]", outdated->first, outdated->second));
}

asio::awaitable<Reply> is_debug_mode(const Invocation&, const records::Arguments&, const CommandContext&) {
  co_return Reply::success("false");
}

// A name that is not listed here makes find_task_body return null; the array's declared size must
// equal the number of entries.
constexpr std::array<std::pair<std::string_view, TaskBody>, 8> task_bodies{{
    {"update_zelvo", not_available},
    {"is_debug_mode", is_debug_mode},
    {"show_notification", not_available},
    {"install_zelvo_wrapper", not_available},
    {"check_is_zelvo_outdated", invoke_check_is_zelvo_outdated},
    {"get_zelvo_version_number", invoke_get_zelvo_version_number},
    {"verify_install_location", invoke_verify_install_location},
    {"get_server_player_count", not_available},
}};

}  // namespace

// A linear scan over the table; the first entry whose name matches wins.
TaskBody find_task_body(std::string_view name) {
  for (const auto& [command, body] : task_bodies) {
    if (command == name) {
      return body;
    }
  }
  return nullptr;
}

asio::awaitable<void> run_command_task(Invocation invocation, TaskBody body, const CommandContext& context) {
  // Every path below assigns reply before respond is reached.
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
    // The catch-all also takes exceptions that are not std::exception; they are reported first,
    // and the caller still receives one reply.
    telemetry::report_current_exception();
    reply = Reply::failure(fmt::format("command {} failed unexpectedly", invocation.name()));
  }
  // Reached on every path, the catch included, so the invocation is answered exactly once.
  invocation.respond(reply);
}

}  // namespace zelvo::app
