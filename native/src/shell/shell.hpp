#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "assets/assets.hpp"
#include "bridge/call.hpp"
#include "bridge/command_table.hpp"

// The desktop shell: one frameless window whose web view shows the embedded page and carries the
// page's calls to the native side and the native side's replies and events back. GTK and WebKit
// stay behind this header; nothing here includes them.
//
// The page sees one object, `window.zelvo` (bridge/page_api.js lists what it offers). Every call
// from the page goes to the one command table, where the shell adds its own plugin commands
// (window controls, folder dialog, paths, links, usage events).
namespace zelvo::shell {

// The window's settings. Sizes are logical pixels. There is no setting for dropped files: the
// launcher takes none, and a file dropped on the page is refused by the navigation policy like
// any address that is not the launcher's own page.
struct WindowSettings {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 400;
  int min_width = 600;
  int min_height = 300;
  bool resizable = false;
  bool center = false;
  bool transparent = true;
  bool decorations = false;
  bool focus = true;
  bool visible = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// Everything the shell is built from, fixed when the launcher is built.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the launcher's data folders
  WindowSettings window;
  std::span<const unsigned char> window_icon_rgba;  // rows from the top, 4 bytes per pixel
  int window_icon_size = 0;                         // width and height in pixels
  AssetTable assets;
  // Sent with every page as its Content-Security-Policy; empty sends none.
  std::string content_security_policy;
  // The name a WebDriver client asks for as its browserName.
  std::string automation_name;
};

// What the shell's own plugins need from the application.
struct Plugins {
  // Called once the main loop has ended, before run() returns (the store's last save).
  std::function<void()> on_exit;
  // Records a usage event from the page ("plugin:aptabase|track_event"); props is a JSON object.
  std::function<void(std::string name, std::string props)> track;
};

// Runs on the main thread once the window exists, before the main loop; gets the page of the
// window, which is also where events "to every window" go.
using SetupHook = std::function<void(std::shared_ptr<bridge::Page> every_window)>;

// Builds the window and runs the main loop until the window closes. Fails, before any window is
// shown and before the setup hook runs, when the shell cannot be built: no display, or a web view
// whose web process cannot start; the error is a text for the log. Fails too, once the main loop
// has ended and `on_exit` has run, when the web process kept ending under the shown page: it is
// loaded again after each end, but after the fourth end within a minute the shell closes the
// window instead (see reload_budget.hpp).
// From its start, what GLib, GTK and WebKit log goes to the launcher's log (see glib_log.hpp).
// The local application-data folder + identifier is the web view's data folder; it is created
// here, so it exists once the window does.
// The shell adds its plugin commands to `commands` (see plugins.hpp) and hands every call from the
// page to it, on the main thread; a failure that a command raises is reported there.
std::expected<void, std::string> run(const Context& context, const Plugins& plugins, const SetupHook& setup,
                                     bridge::CommandTable& commands);

// Shows a modal error message with one OK button and waits until it is closed in any way; false
// when there is no display to show it on.
bool show_error_message(std::string_view caption, std::string_view text);

// Asks the user a yes/no question in a dialog that is modal to the launcher's window, and waits for
// the answer: true for yes; false for no, for a dialog closed in any other way, and when there is
// no window (run() is not running, or its window has gone). Any thread but the GTK main loop's,
// which it would block.
bool ask_yes_no(std::string_view title, std::string_view text);

// Closes the launcher's window from any thread, as the user would: the main loop ends and run()
// returns. Does nothing when there is no window.
void close_window();

// Opens `url` in the user's default browser. The error says why it could not.
std::expected<void, std::string> open_in_browser(const std::string& url);

}  // namespace zelvo::shell
