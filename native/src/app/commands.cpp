/*
 * Builds the launcher's command table for the bridge: each of twelve names is bound either to a
 * function answered on the dispatching thread or to a coroutine body run on the runtime.
 * commands() wraps each task body in a lambda that spawns run_command_task with the shared
 * context. That task reads the call's already parsed arguments, awaits the body, and answers the
 * call once, even when the body throws. Install and update report progress to the invoking page
 * through WindowProgress, and each main-thread body answers its call directly.
 */
#include "app/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/game_location.hpp"
#include "core/hashing.hpp"
#include "core/install.hpp"
#include "core/notification.hpp"
#include "core/outdated.hpp"
#include "core/statistics.hpp"
#include "net/runtime.hpp"
#include "records/game_install.hpp"
#include "records/install_progress.hpp"
#include "records/quoted.hpp"
#include "telemetry/panic.hpp"

namespace zelvo::app {

namespace {

using bridge::Call;
using bridge::Reply;

asio::awaitable<Reply> invoke_verify_install_location(const Call& call, const records::Arguments& arguments,
                                                      const CommandContext&) {
  // An absent or mistyped gamePath fails with the error text from Arguments.
  auto game_path = arguments.text(call.name(), "gamePath");
  if (!game_path) {
    co_return Reply::failure(game_path.error());
  }
  co_return Reply::success(core::verify_install_location(*game_path) ? "true" : "false");
}

asio::awaitable<Reply> invoke_get_zelvo_version_number(const Call& call, const records::Arguments& arguments,
                                                       const CommandContext&) {
  auto install = records::game_install_from_command(arguments, call.name());
  if (!install) {
    co_return Reply::failure(install.error());
  }
  auto version = core::get_zelvo_version_number(*install);
  if (!version) {
    co_return Reply::failure(version.error());
  }
  // The version goes back as a quoted JSON string; the path check above answers a bare true or
  // false instead.
  co_return Reply::success(records::json_quoted(*version));
}

// The arguments of the commands that check or install the mod, read in this order.
struct ModArguments {
  // Moved out into the operation once it has been read.
  records::GameInstall install;
  std::string region;
  bool additional = false;
};

// The first of the three reads that fails decides the error; the later arguments are then not
// read.
std::expected<ModArguments, std::string> read_mod_arguments(const Call& call,
                                                            const records::Arguments& arguments) {
  auto install = records::game_install_from_command(arguments, call.name());
  if (!install) {
    return std::unexpected(install.error());
  }
  auto region = arguments.text(call.name(), "gameRegion");
  if (!region) {
    return std::unexpected(region.error());
  }
  auto additional = arguments.flag(call.name(), "additionalContent");
  if (!additional) {
    return std::unexpected(additional.error());
  }
  return ModArguments{std::move(*install), std::move(*region), *additional};
}

asio::awaitable<Reply> invoke_check_is_zelvo_outdated(const Call& call, const records::Arguments& arguments,
                                                      const CommandContext& context) {
  auto checked = read_mod_arguments(call, arguments);
  if (!checked) {
    co_return Reply::failure(checked.error());
  }
  // install and region are moved out of checked, so they must not be read after this call.
  auto outdated =
      co_await core::check_is_zelvo_outdated(context.runtime, context.endpoints, std::move(checked->install),
                                             std::move(checked->region), checked->additional);
  if (!outdated) {
    co_return Reply::failure(outdated.error());
  }
  // A two-element JSON array, first then second.
  co_return Reply::success(fmt::format("[{},{}]", outdated->first, outdated->second));
}

// Sends an install's progress records to the window that asked for the install.
class WindowProgress final : public core::ProgressEmitter {
 public:
  // window may be null; emit then reports the failure instead of dereferencing it.
  explicit WindowProgress(std::shared_ptr<bridge::Page> window) : window_(std::move(window)) {}

  std::expected<void, std::string> emit(const records::InstallProgress& progress) override {
    // A null window and a refused emit give the same error, which goes back to the install
    // operation rather than being thrown.
    if (!window_ ||
        !window_->emit("zelvo-install-download-progress", records::serialize_install_progress(progress))) {
      return std::unexpected(std::string("the window that asked for the install is gone"));
    }
    return {};
  }

 private:
  std::shared_ptr<bridge::Page> window_;
};

using InstallOperation = asio::awaitable<std::expected<bool, std::string>> (*)(
    net::Runtime&, const core::Endpoints&, core::ProgressEmitter&, records::GameInstall, std::string, bool);

// install_zelvo_wrapper and update_zelvo: the invoking window, then the three arguments.
template <InstallOperation operation>
asio::awaitable<Reply> invoke_install(const Call& call, const records::Arguments& arguments,
                                      const CommandContext& context) {
  // progress lives in the coroutine frame, so the reference passed to the operation stays valid
  // across all its suspensions.
  WindowProgress progress(call.page());
  auto checked = read_mod_arguments(call, arguments);
  if (!checked) {
    co_return Reply::failure(checked.error());
  }
  auto installed =
      co_await operation(context.runtime, context.endpoints, progress, std::move(checked->install),
                         std::move(checked->region), checked->additional);
  if (!installed) {
    co_return Reply::failure(installed.error());
  }
  co_return Reply::success("true");
}

asio::awaitable<Reply> invoke_get_server_player_count(const Call&, const records::Arguments&,
                                                      const CommandContext& context) {
  // Only the master server endpoint is used; this command reads no arguments.
  auto counts = co_await core::get_server_player_count(context.runtime, context.endpoints.master_server);
  if (!counts) {
    co_return Reply::failure(counts.error());
  }
  co_return Reply::success(fmt::format("[{},{}]", counts->first, counts->second));
}

asio::awaitable<Reply> invoke_show_notification(const Call& call, const records::Arguments& arguments,
                                                const CommandContext&) {
  auto title = arguments.text(call.name(), "title");
  if (!title) {
    co_return Reply::failure(title.error());
  }
  auto text = arguments.text(call.name(), "text");
  if (!text) {
    co_return Reply::failure(text.error());
  }
  // The duration must read as a 32-bit integer; anything else fails before the notification is
  // shown.
  auto duration = arguments.int32(call.name(), "duration");
  if (!duration) {
    co_return Reply::failure(duration.error());
  }
  // Nothing is returned to await, so the reply is always the JSON null once the three arguments
  // have been read.
  core::show_notification(std::move(*title), std::move(*text), *duration);
  co_return Reply::success("null");
}

asio::awaitable<Reply> is_debug_mode(const Call&, const records::Arguments&, const CommandContext&) {
  co_return Reply::success("false");
}

// A successful text is JSON-quoted; a failure passes its message through unchanged.
Reply text_reply(const std::expected<std::string, std::string>& result) {
  if (!result) {
    return Reply::failure(result.error());
  }
  return Reply::success(records::json_quoted(*result));
}

void launch(Call call) {
  // When the argument text did not parse, the failure names gameInstall as the argument that was
  // invalid.
  const auto& arguments = call.arguments();
  if (!arguments) {
    call.respond(Reply::failure(records::invalid_args("gameInstall", call.name(), arguments.error())));
    return;
  }
  auto install = records::game_install_from_command(*arguments, call.name());
  if (!install) {
    call.respond(Reply::failure(install.error()));
    return;
  }
  // Answered synchronously on the dispatching thread, with the launch's text result quoted or its
  // error.
  call.respond(text_reply(core::launch_zelvo(*install)));
}

void find_install(Call call) {
  // Takes no arguments; the install found is serialized as the reply.
  auto install = core::find_game_install_location();
  if (!install) {
    call.respond(Reply::failure(install.error()));
    return;
  }
  call.respond(Reply::success(records::serialize_game_install(*install)));
}

void get_host_os(Call call) {
  // host_os is quoted as a JSON string.
  call.respond(Reply::success(records::json_quoted(core::host_os)));
}

// Never responds: panic does not return, so the call is left unanswered.
[[noreturn]] void force_panic(Call) {
  telemetry::panic("Force panicked!");
}

// The commands answered on the dispatching thread.
using MainThreadBody = void (*)(Call call);

// In every row, exactly one of main_thread and task is non-null, matching runs.
struct AppCommand {
  std::string_view name;
  bridge::Runs runs;
  MainThreadBody main_thread;
  TaskBody task;
};

// Rows run in task mode spawn a coroutine on the runtime; main-thread rows block the dispatcher
// while they run.
constexpr std::array<AppCommand, 12> command_table{{
    {"update_zelvo", bridge::Runs::task, nullptr, invoke_install<core::update_zelvo>},
    {"launch_zelvo", bridge::Runs::main_thread, launch, nullptr},
    {"force_panic", bridge::Runs::main_thread, force_panic, nullptr},
    {"get_host_os", bridge::Runs::main_thread, get_host_os, nullptr},
    {"is_debug_mode", bridge::Runs::task, nullptr, is_debug_mode},
    {"show_notification", bridge::Runs::task, nullptr, invoke_show_notification},
    {"install_zelvo_wrapper", bridge::Runs::task, nullptr, invoke_install<core::install_zelvo_wrapper>},
    {"check_is_zelvo_outdated", bridge::Runs::task, nullptr, invoke_check_is_zelvo_outdated},
    {"get_zelvo_version_number", bridge::Runs::task, nullptr, invoke_get_zelvo_version_number},
    {"verify_install_location", bridge::Runs::task, nullptr, invoke_verify_install_location},
    {"get_server_player_count", bridge::Runs::task, nullptr, invoke_get_server_player_count},
    {"find_game_install_location", bridge::Runs::main_thread, find_install, nullptr},
}};

}  // namespace

// context is captured by reference in every task row, so it must outlive the returned commands and
// every task they spawn.
std::vector<bridge::Command> commands(const CommandContext& context) {
  std::vector<bridge::Command> rows;
  for (const auto& command : command_table) {
    bridge::Body body;
    if (command.runs == bridge::Runs::task) {
      // The task pointer is copied into the lambda; the call is moved into the spawned coroutine,
      // which owns it until it responds.
      body = [&context, task = command.task](Call call) {
        context.runtime.spawn(run_command_task(std::move(call), task, context));
      };
    } else {
      // A plain function pointer is stored directly as the body.
      body = command.main_thread;
    }
    rows.push_back({command.name, command.runs, std::move(body)});
  }
  return rows;
}

asio::awaitable<void> run_command_task(Call call, TaskBody body, const CommandContext& context) {
  Reply reply;
  try {
    // The arguments were parsed by the call itself; here their result is only checked.
    const auto& arguments = call.arguments();
    if (arguments) {
      reply = co_await body(call, *arguments, context);
    } else {
      reply =
          Reply::failure(fmt::format("invalid args for command `{}`: {}", call.name(), arguments.error()));
    }
  } catch (...) {
    // Any exception, std::exception or not, is reported before the fixed failure text is sent.
    telemetry::report_current_exception();
    reply = Reply::failure(fmt::format("command {} failed unexpectedly", call.name()));
  }
  // Reached on every path, so each spawned task answers its call exactly once.
  call.respond(reply);
}

}  // namespace zelvo::app
