// The shell on GTK 3 and WebKitGTK: the one window and its web view, its start-up wait, and the
// main loop that run() runs. The page is served by scheme.cpp, kept to itself by navigation.cpp,
// and talks to the command table through page_channel.cpp.

#include "shell/window.hpp"

#include <glib-unix.h>

#include <fmt/format.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/known_folders.hpp"
#include "shell/glib_log.hpp"
#include "shell/main_thread.hpp"
#include "shell/navigation.hpp"
#include "shell/plugins.hpp"
#include "shell/scheme.hpp"
#include "shell/script_dialogs.hpp"
#include "zelvo/product.hpp"

namespace zelvo::shell {

namespace {

using platform::GObjectRef;

// The shell that run() is running; read and written on the main thread only.
Shell* running_shell = nullptr;

}  // namespace

std::expected<void, std::string> Shell::build(const std::filesystem::path& data_folder) {
  std::error_code created;
  std::filesystem::create_directories(data_folder, created);
  if (created) {
    return std::unexpected(fmt::format("the web view's data folder {} cannot be created: {}",
                                       data_folder.string(), created.message()));
  }
  const auto data = data_folder.string();
  const auto cache = (data_folder / "cache").string();
  auto manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_ =
      GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));

  // Driven by WebKitWebDriver: the driver starts the launcher with the inspector server set.
  const bool automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  webkit_web_context_set_automation_allowed(web_context_.get(), automation);
  g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);

  register_page_scheme(web_context_.get(), context_);

  content_ = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (auto installed = channel_.install(content_.get()); !installed) {
    return installed;
  }

  const auto& settings = context_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, settings.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), settings.resizable);
  gtk_window_set_position(GTK_WINDOW(window_), settings.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_decorated(GTK_WINDOW(window_), settings.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window_), settings.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), settings.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), settings.focus);
  if (context_.window_icon_size > 0 &&
      context_.window_icon_rgba.size() ==
          static_cast<std::size_t>(context_.window_icon_size) * context_.window_icon_size * 4) {
    auto icon = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        context_.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, context_.window_icon_size,
        context_.window_icon_size, context_.window_icon_size * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  }
  if (settings.transparent) {
    // Transparency needs the RGBA visual before the window is realized (and a compositor to show).
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // Ended by the session or the user's terminal: close as the close button does, so that the
  // settings are saved on the way out.
  terminate_source_ = g_unix_signal_add(SIGTERM, on_terminate_signal, this);
  interrupt_source_ = g_unix_signal_add(SIGINT, on_terminate_signal, this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "user-content-manager", content_.get(), "is-controlled-by-automation",
                                       automation, nullptr));
  WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
  // The page's console (its errors, and the engine's own reports such as a refused resource) goes
  // to standard output with the launcher's diagnostics: without developer tools it is seen nowhere
  // else.
  webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, TRUE);
  if (settings.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  keep_to_own_page(view_);
  use_launcher_script_dialogs(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  channel_.attach(view_);

  webkit_web_view_load_uri(view_, "zelvo://app/");
  if (settings.visible) {
    gtk_widget_show_all(window_);
    if (settings.focus) {
      gtk_window_present(GTK_WINDOW(window_));
    }
  }
  return {};
}

// A window that failed to start is taken down here; one that ran has been destroyed already.
Shell::~Shell() {
  for (guint source : {terminate_source_, interrupt_source_}) {
    if (source != 0) {
      g_source_remove(source);
    }
  }
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);
  }
}

std::expected<void, std::string> Shell::wait_until_started() {
  while (start_ == Start::waiting) {
    g_main_context_iteration(nullptr, TRUE);
  }
  if (start_ == Start::failed) {
    return std::unexpected(start_error_);
  }
  return {};
}

void Shell::on_destroy(GtkWidget*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  shell.window_ = nullptr;
  shell.view_ = nullptr;
  shell.channel_.close();
  if (shell.start_ == Start::waiting) {
    shell.start_ = Start::failed;
    shell.start_error_ = "the window was closed before its page was shown";
  }
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

// A copy of the latest primary-button press on the page: moving the window needs the press that
// started the drag. Released buttons clear it, or a quick click would leave the window following
// the pointer under some window managers.
gboolean Shell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
    shell.last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  }
  return FALSE;
}

gboolean Shell::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->button == GDK_BUTTON_PRIMARY) {
    static_cast<Shell*>(self)->last_press_.reset();
  }
  return FALSE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  if (event == WEBKIT_LOAD_COMMITTED && shell.start_ == Start::waiting) {
    shell.start_ = Start::shown;
  }
}

gboolean Shell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  log::warn(log_target, "the page {} could not be loaded: {}", uri, error->message);
  if (shell.start_ == Start::waiting) {
    shell.start_ = Start::failed;
    shell.start_error_ = fmt::format("the page {} could not be loaded: {}", uri, error->message);
  }
  return FALSE;
}

void Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                         : "it was ended";
  if (shell.start_ == Start::waiting) {
    shell.start_ = Start::failed;
    shell.start_error_ = fmt::format("the web process could not start: {}", why);
    return;
  }
  if (!shell.reloads_.take()) {
    // Closed as by the user, from the main loop rather than from within the view's signal, so
    // that the settings are saved; run() then fails with this text.
    shell.failure_ = fmt::format("the web process ended {} times within {} s, the last time because {}",
                                 ReloadBudget::max_reloads + 1, ReloadBudget::period.count(), why);
    shell.close();
    return;
  }
  log::error(log_target, "the web process ended ({}); the page is loaded again", why);
  webkit_web_view_reload(view);
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell.context_.automation_name.c_str());
  webkit_application_info_set_version(info, product::version_major, product::version_minor,
                                      product::version_patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* Shell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Shell*>(self)->view_;
}

void Shell::on_view_close(WebKitWebView*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  if (shell.window_ != nullptr) {
    gtk_widget_destroy(shell.window_);
  }
}

gboolean Shell::on_terminate_signal(gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  if (shell.window_ != nullptr) {
    gtk_widget_destroy(shell.window_);
  }
  return G_SOURCE_CONTINUE;
}

void Shell::minimize() {
  if (window_ != nullptr) {
    gtk_window_iconify(GTK_WINDOW(window_));
  }
}

void Shell::close() {
  if (window_ != nullptr) {
    gtk_window_close(GTK_WINDOW(window_));
  }
}

std::expected<void, std::string> Shell::start_dragging() {
  if (window_ == nullptr || !last_press_) {
    return std::unexpected(std::string("no button is held on the window"));
  }
  const auto& press = last_press_->button;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
  last_press_.reset();
  return {};
}

GtkWidget* running_window() {
  return running_shell != nullptr ? running_shell->window() : nullptr;
}

std::expected<void, std::string> run(const Context& context, const Plugins& plugins, const SetupHook& setup,
                                     bridge::CommandTable& commands) {
  // Before GTK and WebKit say anything.
  route_glib_log();
  // The page is a small 2D interface: painting it on the CPU, without WebKit's GL compositor and
  // GTK's GL, starts it about 0.15 s sooner and saves about 75 MiB in the web process. Set before
  // GTK starts, and only where the user has not chosen otherwise.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  g_setenv("GDK_GL", "disable", FALSE);
  // The page's script is small and mostly waits: JavaScriptCore's interpreter runs it, without
  // the JIT compilers, whose code and data cost the web process about 5 MiB. Read by every process
  // that runs JavaScriptCore (the web process inherits it), and again only where the user has not
  // chosen otherwise.
  g_setenv("JSC_useJIT", "0", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(fmt::format("cannot open display: {}", display != nullptr ? display : ""));
  }
  const auto local = platform::local_app_data();
  if (!local) {
    return std::unexpected(std::string("the user's local application-data folder is unknown"));
  }
  Shell shell(context, commands);
  add_plugin_commands(commands, shell, context, plugins);
  if (auto built = shell.build(*local / context.identifier); !built) {
    return built;
  }
  if (auto started = shell.wait_until_started(); !started) {
    return started;
  }
  running_shell = &shell;
  if (setup) {
    setup(shell.page());
  }
  shell.run_loop();
  running_shell = nullptr;
  if (plugins.on_exit) {
    plugins.on_exit();
  }
  if (!shell.failure().empty()) {
    return std::unexpected(shell.failure());
  }
  return {};
}

void close_window() {
  invoke_on_main([] {
    if (GtkWidget* window = running_window(); window != nullptr) {
      gtk_widget_destroy(window);
    }
  });
}

}  // namespace zelvo::shell
