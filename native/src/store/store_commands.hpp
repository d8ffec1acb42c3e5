#pragma once

#include "bridge/command_table.hpp"
#include "store/settings_store.hpp"

// The page's store commands, "plugin:store|<command>", as rows of the command table. Each runs on
// the dispatching thread and answers with a JSON value:
//   load {path}             null
//   get {path, key}         the value, or null when the key is absent
//   set {path, key, value}  null
//   save {path}             null
//   has {path, key}         true or false
//   delete {path, key}      whether the key was there
//   keys {path}             the keys as an array of strings
// `path` is a store name. Argument errors read "invalid args `<key>` for command
// `plugin:store|<command>`: <reason>", among them a `value` nested deeper than
// records::max_json_depth levels ("nested deeper than 128 levels"); any other store command fails
// with "unknown store command <command>". A failure of the store itself (out of memory) is
// answered "store command <command> failed: <reason>".
namespace zelvo::shell {

// Adds the rows and the store's answer to unknown store commands. Without `stores` (the system
// names no folder for them) every store call is answered "the user's application-data folder is
// unknown". `stores` must outlive the table.
void add_store_commands(bridge::CommandTable& table, SettingsStores* stores);

}  // namespace zelvo::shell
