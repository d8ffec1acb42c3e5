// zelvo-launcher: the launcher's entry. Start-up, in this order: the log, crash reporting, the
// settings stores, the command table (the settings store's commands and the launcher's own; the
// shell adds its plugins), the setup hook, the compiled-in context; then the shell runs until its
// window closes. When the shell cannot be built, or its web process keeps ending under the page,
// the user is told that the web view is missing and shown where to get it. Reads no command-line
// arguments.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "app/endpoints.hpp"
#include "app/setup.hpp"
#include "app/telemetry.hpp"
#include "assets/window_icon.hpp"
#include "bridge/command_table.hpp"
#include "embedded/zelvo_page_assets.hpp"
#include "net/runtime.hpp"
#include "platform/known_folders.hpp"
#include "platform/spawn.hpp"
#include "shell/shell.hpp"
#include "store/settings_store.hpp"
#include "store/store_commands.hpp"
#include "telemetry/log.hpp"
#include "telemetry/panic.hpp"
#include "telemetry/usage_queue.hpp"
#include "update/self_update.hpp"
#include "zelvo/build_settings.hpp"
#include "zelvo/product.hpp"

namespace {

using namespace zelvo;

shell::Context launcher_context() {
  shell::Context context;
  context.product_name = std::string(product::name);
  context.version = std::string(product::version);
  context.identifier = std::string(product::identifier);
  context.window.label = "main";
  context.window.title = std::string(product::name);
  context.window_icon_rgba = shell::window_icon_rgba();
  context.window_icon_size = shell::window_icon_width;
  context.assets = embedded::zelvo_page_assets();
  context.content_security_policy = std::string(build_settings::content_security_policy);
  context.automation_name = std::string(product::package);
  return context;
}

// The self-update check, started once the setup hook has run: it works on the runtime, asks through
// the window's dialog, reports to the page, and on success closes the window so the launcher ends
// while the installer runs.
void start_self_update(net::Runtime& runtime, const std::shared_ptr<bridge::Page>& page) {
  update::Settings settings;
  if (const auto host = app::configured_update_host(); !host.empty()) {
    settings.endpoint = host + "/launcher/update.json";
  }
  settings.product_name = std::string(product::name);
  settings.current_version = std::string(product::version);
  settings.target = std::string(build_settings::update_target);
  settings.public_key = std::string(build_settings::update_public_key);
  settings.max_package_bytes = build_settings::max_update_package_bytes;
  settings.unpack_root = platform::local_app_data().value_or(".") / product::identifier / "updates";
  update::Hooks hooks;
  hooks.ask = [](const std::string& title, const std::string& text) {
    return shell::ask_yes_no(title, text);
  };
  hooks.report = [page](const std::string& payload) { (void)page->emit(update::status_event, payload); };
  hooks.start = [](const std::filesystem::path& program, const std::filesystem::path& folder) {
    return platform::spawn_detached(program, {}, folder);
  };
  hooks.quit = [] { shell::close_window(); };
  update::start_update_check(runtime, std::move(settings), std::move(hooks));
}

// The road taken when the shell cannot be built: say so in the log, tell the user, and open the
// page that explains how to install the web view.
void webview_missing(const std::string& error) {
  log::error(log::target::launcher, "WebView2 not installed: {}", error);
  shell::show_error_message(
      "WebView2 not found",
      "ZELVO-Launcher requires WebView2 to run.\n\nClick OK to open installation instructions.");
  if (auto opened = shell::open_in_browser(std::string(build_settings::webview_install_page)); !opened) {
    log::warn(log::target::launcher, "{}", opened.error());
  }
}

}  // namespace

int main() {
  log::install();
  // Crash reporting, then usage analytics (whose failure hook runs first); each is off, at no
  // cost, when its build-time setting is empty.
  telemetry::UsageQueue usage;
  app::Telemetry reporting(app::configured_telemetry(), usage);

  // Without a roaming folder (no HOME) there is nowhere to keep settings: the page is told so on
  // each store call and goes on with its defaults.
  std::optional<shell::SettingsStores> stores;
  if (auto folder = shell::default_stores_folder()) {
    stores.emplace(*folder);
  }
  shell::Plugins plugins;
  plugins.on_exit = [&stores] {
    if (stores) {
      stores->save_all();
    }
  };
  plugins.track = [&usage](std::string name, std::string props) {
    usage.track(std::move(name), std::move(props));
  };

  net::Runtime runtime(0, net::Runtime::default_blocking_threads, app::configured_http_limits());
  const app::CommandContext commands{runtime, app::configured_endpoints()};
  reporting.start_sending(runtime);
  bridge::CommandTable table;
  shell::add_store_commands(table, stores ? &*stores : nullptr);
  table.add(app::commands(commands));
  bool shown = false;
  const shell::SetupHook setup = [&](const std::shared_ptr<bridge::Page>& page) {
    shown = true;
    app::setup_app(runtime, page, commands.endpoints.master_server, plugins.track);
    start_self_update(runtime, page);
  };

  if (auto ran = shell::run(launcher_context(), plugins, setup, table); !ran) {
    webview_missing(ran.error());
    if (!shown) {
      reporting.finish();
      return 0;
    }
  }
  // The window has closed and the settings are saved. Tasks still under way (an install, a loop's
  // request) end with the process rather than holding it open; what telemetry has queued goes first.
  reporting.finish();
  std::fflush(stderr);
  std::_Exit(0);
}
