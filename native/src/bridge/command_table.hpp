#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.hpp"

// The one table of the page's commands. The application registers its commands, the shell its
// plugins ("plugin:<plugin>|<command>": window controls, dialogs, paths, links, usage events), the
// settings store its "plugin:store|..." commands; the shell hands every call from the page to
// dispatch().
namespace zelvo::bridge {

// Where a command's body runs.
enum class Runs {
  // On the thread that dispatches (the window's main thread): the body answers the call, or
  // raises, before dispatch() returns.
  main_thread,
  // As a task on the worker threads: the body only starts the task, which owns the call, and
  // returns before any argument is read.
  task,
};

// A command's body. It owns the call and answers it (or hands it to something that will).
using Body = std::function<void(Call call)>;

// One row of the table.
struct Command {
  std::string_view name;  // the name the page calls, matched byte for byte
  Runs runs = Runs::main_thread;
  Body body;
};

// Rows are added while the program starts, before the first dispatch; from then on the table is
// read only, on the main thread.
class CommandTable {
 public:
  // Adds rows; a name already in the table is a programming error (std::logic_error).
  void add(Command command);
  void add(std::vector<Command> commands);

  // Answers the calls of any plugin ("plugin:<plugin>|<command>", or "plugin:<plugin>") that no
  // row names and whose plugin has no answer of its own.
  void answer_unknown_plugin_commands(Body body);
  // Answers the calls of plugin `plugin` that no row names.
  void answer_unknown_commands_of(std::string plugin, Body body);

  // The row named exactly `name`, or null.
  const Command* find(std::string_view name) const;
  // The rows in the order they were added.
  const std::vector<Command>& rows() const { return rows_; }

  // Runs the body of the row named by the call. A name that no row has goes to its plugin's answer
  // for unknown names, else to the answer for any plugin's, else it is answered "command {name}
  // not found". A failure that a body raises leaves here; the caller's boundary reports it.
  void dispatch(Call call) const;

 private:
  std::vector<Command> rows_;
  Body unknown_plugin_command_;
  std::map<std::string, Body, std::less<>> unknown_commands_of_plugin_;
};

// The plugin of a plugin command's name: "store" for "plugin:store|get"; empty for a name that is
// not a plugin's.
std::string_view plugin_of(std::string_view name);

// What follows the plugin in a plugin command's name: "get" for "plugin:store|get", empty when
// there is no "|".
std::string_view plugin_command_of(std::string_view name);

}  // namespace zelvo::bridge
