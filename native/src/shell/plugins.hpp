#pragma once

#include "bridge/command_table.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

// The shell's own commands, as rows of the command table, each answered on the main thread:
//   plugin:window|minimize          null
//   plugin:window|close             null (the window closes as by its close button)
//   plugin:window|start_dragging    null, or an error when no button is held on the window
//   plugin:dialog|open_folder {defaultPath?}  the chosen folder, or null when cancelled
//   plugin:path|app_data_dir        the roaming application-data folder + the identifier
//   plugin:shell|open {url}         null once the browser was asked; http and https only
//   plugin:aptabase|track_event {name, props?}  null; records the usage event
// Any other plugin command is answered "plugin command <name> not found".
namespace zelvo::shell {

// `shell`, `context` and `plugins` must outlive the table's use of the rows.
void add_plugin_commands(bridge::CommandTable& table, Shell& shell, const Context& context,
                         const Plugins& plugins);

}  // namespace zelvo::shell
