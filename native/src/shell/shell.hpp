#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/bridge_protocol.hpp"

// The desktop shell: one frameless window whose web view shows the embedded page and carries the
// page's calls to the native side and the native side's replies and events back. GTK and WebKit
// stay behind this header; nothing here includes them.
//
// The page sees one object, `window.zelvo` (see bridge_scripts.cpp for its surface). Calls named
// "plugin:<plugin>|<command>" are the shell's own (window controls, folder dialog, paths, links,
// settings store, usage events); every other call goes to the command handler.
namespace zelvo::shell {

// The page of the window, as native code on any thread sees it. Every method may be called from
// any thread: the work is carried over to the GTK main loop.
class Page {
 public:
  virtual ~Page() = default;
  // Delivers a reply to the page's success callback (`ok`) or error callback. `json_value` must be
  // JSON text; the page receives it as a value, never as script. Dropped when the page is gone.
  virtual void respond(CallbackId success, CallbackId error, bool ok, std::string json_value) = 0;
  // Sends an event to the page's listeners of `event`. False once the page can no longer take
  // messages (the window has closed or the main loop has ended).
  [[nodiscard]] virtual bool emit(std::string_view event, std::string json_payload) = 0;
};

// One call from the page: the command name, its arguments (a JSON object as text), the two
// callback identifiers the page chose, and the page to answer.
struct Call {
  std::string name;
  std::string arguments;
  CallbackId success = 0;
  CallbackId error = 0;
  std::shared_ptr<Page> page;
};

// The window's settings. Sizes are logical pixels.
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
  bool file_drop = true;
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
  // The settings store: answers "plugin:store|<command>" with a JSON value or an error text.
  std::function<std::expected<std::string, std::string>(std::string_view command, std::string_view arguments)>
      store;
  // Called once the main loop has ended, before run() returns (the store's last save).
  std::function<void()> on_exit;
  // Records a usage event from the page ("plugin:aptabase|track_event"); props is a JSON object.
  std::function<void(std::string name, std::string props)> track;
};

// Runs on the main thread once the window exists, before the main loop; gets the page of the
// window, which is also where events "to every window" go.
using SetupHook = std::function<void(std::shared_ptr<Page> every_window)>;

// Runs on the main thread for each call that is not the shell's own. It owns the call and must
// answer it (or hand it on to something that will).
using CommandHandler = std::function<void(Call call)>;

// Builds the window and runs the main loop until the window closes. Fails, before any window is
// shown and before the setup hook runs, when the shell cannot be built: no display, or a web view
// whose web process cannot start; the error is a text for the log.
// The local application-data folder + identifier is the web view's data folder; it is created
// here, so it exists once the window does.
std::expected<void, std::string> run(const Context& context, const Plugins& plugins, const SetupHook& setup,
                                     const CommandHandler& handler);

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
