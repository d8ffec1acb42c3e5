/*
 * Registers the page's store commands on a command table and answers each call with a JSON text or
 * a failure text. Each command's work sits in a fixed table of bodies. run() reads the "path"
 * argument as the store's name, checks it with check_store_name() and hands it to the body,
 * turning anything thrown into a failure that names the command. answer() turns the result into
 * the call's reply. When no SettingsStores was given, every store command, known or not, fails
 * with the same text.
 */
#include "store/store_commands.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "records/arguments.hpp"
#include "records/json_convert.hpp"
#include "records/json_write.hpp"

namespace zelvo::shell {

namespace {

using Answer = std::expected<std::string, std::string>;

// The answer of the commands that give back nothing (load, save, set), and of get for a missing
// key.
constexpr std::string_view null_json = "null";

// What each store command does once the store's name is read and checked.
using StoreBody = Answer (*)(SettingsStores& stores, const std::string& store,
                             const records::Arguments& arguments, const std::string& command);

// The "key" argument as text; every caller passes its error on unchanged, without wrapping it as
// invalid_args.
std::expected<std::string, std::string> read_key(const records::Arguments& arguments,
                                                 const std::string& command) {
  return arguments.text(command, "key");
}

Answer load(SettingsStores& stores, const std::string& store, const records::Arguments&, const std::string&) {
  auto done = stores.load(store);
  return done ? Answer(null_json) : std::unexpected(std::move(done.error()));
}

Answer save(SettingsStores& stores, const std::string& store, const records::Arguments&, const std::string&) {
  auto done = stores.save(store);
  return done ? Answer(null_json) : std::unexpected(std::move(done.error()));
}

Answer keys(SettingsStores& stores, const std::string& store, const records::Arguments&, const std::string&) {
  auto keys = stores.keys(store);
  if (!keys) {
    return std::unexpected(std::move(keys.error()));
  }
  // A JSON array of the keys in the store's order, such as ["theme","volume"] for a store holding
  // those two keys.
  return records::dump_json(nlohmann::ordered_json(*keys));
}

Answer get(SettingsStores& stores, const std::string& store, const records::Arguments& arguments,
           const std::string& command) {
  auto key = read_key(arguments, command);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  auto value = stores.get(store, *key);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  // A key holding JSON null and a missing key both answer "null", so the page cannot tell them
  // apart through get.
  return value->value_or(std::string(null_json));
}

// Turns has() and remove() results into the JSON literals true or false; a failure's text passes
// through as it is.
Answer flag(const std::expected<bool, std::string>& answer) {
  if (!answer) {
    return std::unexpected(answer.error());
  }
  return std::string(*answer ? "true" : "false");
}

Answer has(SettingsStores& stores, const std::string& store, const records::Arguments& arguments,
           const std::string& command) {
  auto key = read_key(arguments, command);
  return key ? flag(stores.has(store, *key)) : std::unexpected(std::move(key.error()));
}

Answer remove(SettingsStores& stores, const std::string& store, const records::Arguments& arguments,
              const std::string& command) {
  auto key = read_key(arguments, command);
  return key ? flag(stores.remove(store, *key)) : std::unexpected(std::move(key.error()));
}

Answer set(SettingsStores& stores, const std::string& store, const records::Arguments& arguments,
           const std::string& command) {
  auto key = read_key(arguments, command);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  // The value is required and taken as the page sent it. It is converted to ordered JSON so that
  // set_value() keeps it as it is, without printing and parsing it again. Both failures name the
  // "value" argument.
  auto value = arguments.require(command, "value");
  if (!value) {
    return std::unexpected(records::invalid_args("value", command, value.error()));
  }
  auto taken = records::to_ordered_json(*value);
  if (!taken) {
    return std::unexpected(records::invalid_args("value", command, taken.error()));
  }
  if (auto done = stores.set_value(store, *key, std::move(*taken)); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::string(null_json);
}

struct StoreCommand {
  std::string_view name;
  StoreBody body;
};

// The page's "delete" is served by remove(), since delete is a C++ keyword. The array's size of 7
// must match the entries listed.
constexpr std::array<StoreCommand, 7> store_commands{{
    {"plugin:store|load", load},
    {"plugin:store|get", get},
    {"plugin:store|set", set},
    {"plugin:store|save", save},
    {"plugin:store|has", has},
    {"plugin:store|delete", remove},
    {"plugin:store|keys", keys},
}};

// Reads and checks the store's name, then runs the command: the store's one failure boundary.
Answer run(SettingsStores& stores, StoreBody body, const bridge::Call& call) {
  const std::string& command = call.name();
  // The try covers reading the arguments as well as the body, so std::bad_alloc from
  // SettingsStores becomes a failure instead of leaving the call.
  try {
    const auto& arguments = call.arguments();
    if (!arguments) {
      return std::unexpected(records::invalid_args("path", command, arguments.error()));
    }
    // The "path" argument is only a file name within the stores' folder, such as
    // "zelvo-launcher-settings.json", never a path.
    auto store = arguments->text(command, "path");
    if (!store) {
      return std::unexpected(std::move(store.error()));
    }
    // Checking here, before any body runs, reports a refused name as an invalid "path" argument
    // instead of as SettingsStores' bare text.
    if (auto checked = check_store_name(*store); !checked) {
      return std::unexpected(records::invalid_args("path", command, checked.error()));
    }
    return body(stores, *store, *arguments, command);
  } catch (const std::exception& error) {
    return std::unexpected(
        fmt::format("store command {} failed: {}", bridge::plugin_command_of(command), error.what()));
  } catch (...) {
    return std::unexpected(fmt::format("store command {} failed", bridge::plugin_command_of(command)));
  }
}

void answer(bridge::Call& call, Answer answer) {
  call.respond(answer ? bridge::Reply::success(std::move(*answer)) : bridge::Reply::failure(answer.error()));
}

constexpr std::string_view no_folder = "the user's application-data folder is unknown";

}  // namespace

void add_store_commands(bridge::CommandTable& table, SettingsStores* stores) {
  for (const auto& command : store_commands) {
    // Captures the stores pointer and the body's function pointer by value, so `stores` must
    // outlive the table; every command runs on the main thread.
    table.add({command.name, bridge::Runs::main_thread, [stores, body = command.body](bridge::Call call) {
                 answer(call, stores != nullptr ? run(*stores, body, call)
                                                : std::unexpected(std::string(no_folder)));
               }});
  }
  // Any other "store" command name is answered with a failure naming it, or with the same
  // no-folder text when there are no stores.
  table.answer_unknown_commands_of("store", [stores](bridge::Call call) {
    answer(call, std::unexpected(stores != nullptr ? fmt::format("unknown store command {}",
                                                                 bridge::plugin_command_of(call.name()))
                                                   : std::string(no_folder)));
  });
}

}  // namespace zelvo::shell
