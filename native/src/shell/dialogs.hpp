#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <optional>
#include <string>

// The dialogs that the shell's plugins use on the main thread. The public ones (message, question,
// browser) are declared in shell.hpp.
namespace zelvo::shell {

// Asks for a folder in the system's folder chooser, modal to `parent`, starting in `start` when
// it is not empty; none when the user cancels. Main thread only.
std::optional<std::string> choose_folder(GtkWindow* parent, const std::string& start);

}  // namespace zelvo::shell
