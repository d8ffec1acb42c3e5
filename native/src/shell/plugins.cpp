/*
 * Builds the shell's plugin commands as rows of the command table, each answered on the main
 * thread. row() wraps a body that returns an Answer, either a JSON text or an error text, into a
 * command that responds with success or failure, so each body only returns a value. Text arguments
 * are read through optional_text, which treats null and absent as empty. track_event reads its
 * name and props itself. Any plugin command that has no row is answered with a failure naming it.
 */
#include "shell/plugins.hpp"

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/known_folders.hpp"
#include "records/arguments.hpp"
#include "records/json_convert.hpp"
#include "records/json_write.hpp"
#include "records/quoted.hpp"
#include "shell/dialogs.hpp"
#include "shell/navigation.hpp"

namespace zelvo::shell {

namespace {

using Answer = std::expected<std::string, std::string>;

// Every null answer is this JSON literal, not an empty text.
constexpr std::string_view null_json = "null";

// Reads one text argument with the commands' own argument reader; null and absent read as empty.
std::expected<std::string, std::string> optional_text(const bridge::Call& call, std::string_view key) {
  const auto& arguments = call.arguments();
  // When the call's arguments cannot be read at all, the error still names the key that was asked
  // for.
  if (!arguments) {
    return std::unexpected(records::invalid_args(key, call.name(), arguments.error()));
  }
  // A failed require() and an explicit null both give an empty text; only a present, non-null
  // value goes to text(), which can still fail on a wrong type.
  if (auto value = arguments->require(call.name(), key); !value || value->is_null()) {
    return std::string();
  }
  return arguments->text(call.name(), key);
}

Answer open_folder(Shell& shell, const bridge::Call& call) {
  // A missing or null defaultPath becomes an empty start, which is passed to choose_folder
  // unchanged.
  auto start = optional_text(call, "defaultPath");
  if (!start) {
    return std::unexpected(start.error());
  }
  auto folder = choose_folder(GTK_WINDOW(shell.window()), *start);
  // A cancelled dialog answers JSON null; a chosen folder is quoted as a JSON string.
  return folder ? records::json_quoted(*folder) : std::string(null_json);
}

Answer app_data_dir(const Context& context) {
  auto roaming = platform::roaming_app_data();
  if (!roaming) {
    return std::unexpected(std::string("the user's application-data folder is unknown"));
  }
  // The identifier is joined as the last path component, and the result is quoted as one JSON
  // string.
  return records::json_quoted((*roaming / context.identifier).string());
}

Answer open_link(const bridge::Call& call) {
  // A missing or null url reads as empty and then faces the same http/https check as any other
  // text.
  auto url = optional_text(call, "url");
  if (!url) {
    return std::unexpected(url.error());
  }
  if (!is_web_address(*url)) {
    return std::unexpected(fmt::format("only http and https addresses are opened, not {}", *url));
  }
  auto opened = open_in_browser(*url);
  return opened ? Answer(null_json) : std::unexpected(opened.error());
}

// A usage event: its name, a text, and its properties, a JSON object ({} when absent), as the
// usage queue takes them.
Answer track_event(const Plugins& plugins, const bridge::Call& call) {
  // This handler does not use optional_text: name must be present and a string, and props is
  // optional but must be an object when present.
  const auto& arguments = call.arguments();
  std::string_view name;
  bool named = false;
  if (arguments) {
    auto value = arguments->require(call.name(), "name");
    // name is a view into the parsed arguments; it is copied into a std::string before it is
    // handed to track.
    named = value && value->get_string().get(name) == simdjson::SUCCESS;
  }
  // This branch is also taken when the arguments failed to read, so `arguments` is dereferenced
  // below only after named is true.
  if (!named) {
    return std::unexpected(std::string("invalid args `name`: expected a text"));
  }
  std::string props = "{}";
  if (auto value = arguments->require(call.name(), "props")) {
    if (!value->is_object()) {
      return std::unexpected(std::string("invalid args `props`: expected a JSON object"));
    }
    // props is converted and dumped again, so the queue receives the text written by dump_json
    // rather than the page's raw text.
    auto taken = records::to_ordered_json(*value);
    if (!taken) {
      return std::unexpected("invalid args `props`: " + taken.error());
    }
    props = records::dump_json(*taken);
  }
  // With no track set, the event is dropped but the call still answers null.
  if (plugins.track) {
    plugins.track(std::string(name), std::move(props));
  }
  return std::string(null_json);
}

// A row answered on the main thread with what `body` gives.
template <class Body>
bridge::Command row(std::string_view name, Body body) {
  // Each body's result becomes exactly one respond(): success with the JSON text, or failure with
  // the error text.
  return {name, bridge::Runs::main_thread, [body = std::move(body)](bridge::Call call) {
            Answer answer = body(call);
            call.respond(answer ? bridge::Reply::success(std::move(*answer))
                                : bridge::Reply::failure(answer.error()));
          }};
}

}  // namespace

void add_plugin_commands(bridge::CommandTable& table, Shell& shell, const Context& context,
                         const Plugins& plugins) {
  table.add(row("plugin:window|minimize", [&shell](const bridge::Call&) -> Answer {
    shell.minimize();
    return std::string(null_json);
  }));
  table.add(row("plugin:window|close", [&shell](const bridge::Call&) -> Answer {
    shell.close();
    return std::string(null_json);
  }));
  // Fails when no primary press is held, for example after the button was released or after an
  // earlier drag used the press.
  table.add(row("plugin:window|start_dragging", [&shell](const bridge::Call&) -> Answer {
    auto started = shell.start_dragging();
    return started ? Answer(null_json) : std::unexpected(started.error());
  }));
  table.add(row("plugin:dialog|open_folder",
                [&shell](const bridge::Call& call) { return open_folder(shell, call); }));
  table.add(
      row("plugin:path|app_data_dir", [&context](const bridge::Call&) { return app_data_dir(context); }));
  table.add(row("plugin:shell|open", [](const bridge::Call& call) { return open_link(call); }));
  table.add(row("plugin:aptabase|track_event",
                [&plugins](const bridge::Call& call) { return track_event(plugins, call); }));
  // The call is taken by value so the catch-all can respond with a failure that names the command.
  table.answer_unknown_plugin_commands([](bridge::Call call) {
    call.respond(bridge::Reply::failure(fmt::format("plugin command {} not found", call.name())));
  });
}

}  // namespace zelvo::shell
