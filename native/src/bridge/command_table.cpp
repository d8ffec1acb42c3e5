/*
 * Routes each call by name: first to an exact row, then, for names under "plugin:", to that
 * plugin's fallback, then to the fallback for any plugin. A name that reaches none of these gets a
 * "not found" failure reply.
 */
#include "bridge/command_table.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace zelvo::bridge {

namespace {
constexpr std::string_view plugin_prefix = "plugin:";
}

// "plugin:store", which has no '|', gives "store", because substr with npos keeps the rest;
// "plugin:|get" gives an empty plugin.
std::string_view plugin_of(std::string_view name) {
  if (!name.starts_with(plugin_prefix)) {
    return {};
  }
  name.remove_prefix(plugin_prefix.size());
  return name.substr(0, name.find('|'));
}

// "plugin:store" has no '|' and gives an empty command.
std::string_view plugin_command_of(std::string_view name) {
  const auto bar = name.find('|');
  return name.starts_with(plugin_prefix) && bar != std::string_view::npos ? name.substr(bar + 1)
                                                                          : std::string_view();
}

void CommandTable::add(Command command) {
  // Each add scans every row, so registering n rows costs O(n²) comparisons, all done at startup.
  if (find(command.name) != nullptr) {
    throw std::logic_error(fmt::format("the command {} is in the table twice", command.name));
  }
  rows_.push_back(std::move(command));
}

void CommandTable::add(std::vector<Command> commands) {
  for (auto& command : commands) {
    add(std::move(command));
  }
}

void CommandTable::answer_unknown_plugin_commands(Body body) {
  unknown_plugin_command_ = std::move(body);
}

void CommandTable::answer_unknown_commands_of(std::string plugin, Body body) {
  // Registering a plugin a second time replaces its earlier fallback.
  unknown_commands_of_plugin_.insert_or_assign(std::move(plugin), std::move(body));
}

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row.name == name) {
      return &row;
    }
  }
  return nullptr;
}

void CommandTable::dispatch(Call call) const {
  if (const Command* row = find(call.name())) {
    row->body(std::move(call));
    return;
  }
  if (call.name().starts_with(plugin_prefix)) {
    // std::less<> lets the map be searched with the string_view without building a std::string.
    if (auto own = unknown_commands_of_plugin_.find(plugin_of(call.name()));
        own != unknown_commands_of_plugin_.end()) {
      own->second(std::move(call));
      return;
    }
    if (unknown_plugin_command_) {
      unknown_plugin_command_(std::move(call));
      return;
    }
  }
  // The call has not been moved on this path, so its name and page are still valid here.
  call.respond(Reply::failure(fmt::format("command {} not found", call.name())));
}

}  // namespace zelvo::bridge
