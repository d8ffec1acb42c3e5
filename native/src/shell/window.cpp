// The shell on GTK 3 and WebKitGTK: the one window, its web view, the page served from memory,
// the bridge, and the shell's own plugins. Everything here runs on the GTK main thread except
// WebPage::respond/emit, which hop onto it.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gobject_ref.hpp"
#include "platform/handle.hpp"
#include "platform/known_folders.hpp"
#include "records/arguments.hpp"
#include "records/json_read.hpp"
#include "records/json_write.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "telemetry/log.hpp"
#include "telemetry/panic.hpp"
#include "zelvo/product.hpp"

namespace zelvo::shell {

namespace {

using platform::GObjectRef;
using GText = platform::Handle<gchar, g_free>;
using ErrorHandle = platform::Handle<GError, g_error_free>;
using EventCopy = platform::Handle<GdkEvent, gdk_event_free>;
using HeadersHandle = platform::Handle<SoupMessageHeaders, soup_message_headers_unref>;

constexpr std::string_view own_origin = "zelvo://app/";
constexpr std::string_view log_target = log::target::launcher;

bool is_own_page(std::string_view uri) {
  return uri.starts_with(own_origin);
}

bool is_web_address(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

// Runs `body` as the boundary of a GTK callback: a failure is reported, never let into GTK.
template <class Body>
void guarded(Body&& body) {
  try {
    body();
  } catch (...) {
    telemetry::report_current_exception();
  }
}

// The page of the one window. Open from the window's creation until the window is destroyed.
class WebPage final : public Page, public std::enable_shared_from_this<WebPage> {
 public:
  explicit WebPage(WebKitWebView* view) : view_(view) {}

  void respond(CallbackId success, CallbackId error, bool ok, std::string json_value) override {
    send(delivery_script(reply_message(success, error, ok, json_value)));
  }

  bool emit(std::string_view event, std::string json_payload) override {
    return send(delivery_script(event_message(event, json_payload)));
  }

  // Main thread only: from now on nothing reaches the view.
  void close() { open_ = false; }

 private:
  bool send(std::string script) {
    if (!open_) {
      return false;
    }
    invoke_on_main([self = shared_from_this(), script = std::move(script)] {
      if (self->open_) {
        webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, "zelvo://app/bridge", nullptr, nullptr, nullptr);
      }
    });
    return true;
  }

  WebKitWebView* view_;  // used on the main thread only, while open_
  std::atomic<bool> open_{true};
};

class Shell {
 public:
  Shell(const Context& context, const Plugins& plugins, const CommandHandler& handler)
      : context_(context), plugins_(plugins), handler_(handler) {}
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  std::expected<void, std::string> build(const std::filesystem::path& data_folder);
  void run_loop() { gtk_main(); }
  std::shared_ptr<WebPage> page() const { return page_; }
  // The window while it exists; main thread only.
  GtkWidget* window() const { return window_; }
  // Waits until the web process has shown the first page or failed to.
  std::expected<void, std::string> wait_until_started();

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_terminate_signal(gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void receive(std::string_view text);
  // Handles the shell's own calls; false when `call` is not one of them.
  bool handle_plugin(const PageCall& call);
  std::expected<std::string, std::string> handle_window_call(std::string_view command,
                                                             std::string_view arguments);

  const Context& context_;
  const Plugins& plugins_;
  const CommandHandler& handler_;
  GtkWidget* window_ = nullptr;    // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  GObjectRef<WebKitWebContext> web_context_;
  GObjectRef<WebKitUserContentManager> content_;
  EventCopy last_press_;
  std::shared_ptr<WebPage> page_;
  guint terminate_source_ = 0;
  guint interrupt_source_ = 0;
  enum class Start { waiting, shown, failed } start_ = Start::waiting;
  std::string start_error_;
};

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

  webkit_web_context_register_uri_scheme(web_context_.get(), "zelvo", on_scheme_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "zelvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zelvo");

  content_ = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string signal = fmt::format("script-message-received::{}", scripts::handler);
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this);
  const std::string world(scripts::world);
  const std::string handler_name(scripts::handler);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content_.get(), handler_name.c_str(), world.c_str())) {
    return std::unexpected(std::string("the bridge's message handler cannot be registered"));
  }
  const gchar* const own_pages[] = {"zelvo://app/*", nullptr};
  const std::string relay(scripts::relay());
  const std::string page_api(scripts::page_api());
  auto* relay_script = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                        world.c_str(), own_pages, nullptr);
  webkit_user_content_manager_add_script(content_.get(), relay_script);
  webkit_user_script_unref(relay_script);
  auto* api_script = webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content_.get(), api_script);
  webkit_user_script_unref(api_script);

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
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  page_ = std::make_shared<WebPage>(view_);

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
  if (shell.page_) {
    shell.page_->close();
  }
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

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded([&] { static_cast<Shell*>(self)->serve(request); });
}

void Shell::serve(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const auto refuse = [&](const std::string& why) {
    log::warn(log_target, "{}", why);
    ErrorHandle error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
  };
  const Asset* asset =
      is_own_page(uri) ? context_.assets.resolve(webkit_uri_scheme_request_get_path(request)) : nullptr;
  if (asset == nullptr) {
    refuse(fmt::format("nothing is served at {}", uri));
    return;
  }
  auto body = decompress(*asset);
  if (!body) {
    refuse(body.error());
    return;
  }
  const auto size = static_cast<gint64>(body->size());
  // The text goes to GLib with the bytes, which free it once WebKit has read the response.
  auto* owned = new std::string(std::move(*body));
  auto bytes = platform::Handle<GBytes, g_bytes_unref>(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned));
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      GObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  const std::string_view type = content_type(asset->path);
  const std::string mime(type.substr(0, type.find(';')));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!context_.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", context_.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only the launcher's own page is shown: every other address is refused, frames included, and a
// link to the web that the user followed opens in the system browser instead.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (is_web_address(uri) && webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = open_in_browser(uri); !opened) {
      log::warn(log_target, "{}", opened.error());
    }
  } else {
    log::warn(log_target, "refused to show {} in the launcher's window", uri);
  }
  return TRUE;
}

void Shell::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!jsc_value_is_string(value)) {
      log::warn(log_target, "the page sent a message that is not a text");
      return;
    }
    GText text(jsc_value_to_string(value));
    static_cast<Shell*>(self)->receive(text.get());
  });
}

void Shell::receive(std::string_view text) {
  auto call = read_page_call(text);
  if (!call) {
    log::warn(log_target, "the page sent a message that is no call: {}", call.error());
    return;
  }
  if (handle_plugin(*call)) {
    return;
  }
  handler_(Call{std::move(call->name), std::move(call->arguments), call->success, call->error, page_});
}

bool Shell::handle_plugin(const PageCall& call) {
  constexpr std::string_view prefix = "plugin:";
  if (!std::string_view(call.name).starts_with(prefix)) {
    return false;
  }
  const std::string_view name = std::string_view(call.name).substr(prefix.size());
  const auto bar = name.find('|');
  const std::string_view plugin = name.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
  std::expected<std::string, std::string> answer =
      std::unexpected(fmt::format("plugin command {} not found", call.name));
  if (plugin == "store" && plugins_.store) {
    answer = plugins_.store(command, call.arguments);
  } else if (plugin == "window" || plugin == "dialog" || plugin == "path" || plugin == "shell" ||
             plugin == "aptabase") {
    answer = handle_window_call(name, call.arguments);
  }
  if (page_) {
    page_->respond(call.success, call.error, answer.has_value(),
                   answer ? std::move(*answer) : records::dump_json(answer.error()));
  }
  return true;
}

// Reads one text argument of the plugin call `command` with the commands' own argument reader;
// null and absent read as empty.
std::expected<std::string, std::string> text_argument(std::string_view command, std::string_view arguments,
                                                      std::string_view key) {
  const std::string name = fmt::format("plugin:{}", command);
  auto parsed = records::Arguments::parse(arguments);
  if (!parsed) {
    return std::unexpected(records::invalid_args(key, name, parsed.error()));
  }
  if (auto value = parsed->require(name, key); !value || value->is_null()) {
    return std::string();
  }
  return parsed->text(name, key);
}

std::expected<std::string, std::string> Shell::handle_window_call(std::string_view command,
                                                                  std::string_view arguments) {
  if (command == "window|minimize") {
    if (window_ != nullptr) {
      gtk_window_iconify(GTK_WINDOW(window_));
    }
    return "null";
  }
  if (command == "window|close") {
    if (window_ != nullptr) {
      gtk_window_close(GTK_WINDOW(window_));
    }
    return "null";
  }
  if (command == "window|start_dragging") {
    if (window_ == nullptr || !last_press_) {
      return std::unexpected(std::string("no button is held on the window"));
    }
    const auto& press = last_press_->button;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
    last_press_.reset();
    return "null";
  }
  if (command == "dialog|open_folder") {
    auto start = text_argument(command, arguments, "defaultPath");
    if (!start) {
      return std::unexpected(start.error());
    }
    auto dialog = GObjectRef<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new("Select Game Directory", GTK_WINDOW(window_),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog.get()), FALSE);
    if (!start->empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog.get()), start->c_str());
    }
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) {
      return "null";
    }
    GText folder(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get())));
    return folder ? records::dump_json(std::string(folder.get())) : "null";
  }
  if (command == "path|app_data_dir") {
    auto roaming = platform::roaming_app_data();
    if (!roaming) {
      return std::unexpected(std::string("the user's application-data folder is unknown"));
    }
    return records::dump_json((*roaming / context_.identifier).string());
  }
  if (command == "shell|open") {
    auto url = text_argument(command, arguments, "url");
    if (!url) {
      return std::unexpected(url.error());
    }
    if (!is_web_address(*url)) {
      return std::unexpected(fmt::format("only http and https addresses are opened, not {}", *url));
    }
    auto opened = open_in_browser(*url);
    return opened ? std::expected<std::string, std::string>("null") : std::unexpected(opened.error());
  }
  if (command == "aptabase|track_event") {
    const auto parsed = nlohmann::ordered_json::parse(arguments, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("name") || !parsed["name"].is_string()) {
      return std::unexpected(std::string("invalid args `name`: expected a text"));
    }
    auto props = parsed.value("props", nlohmann::ordered_json::object());
    if (!props.is_object()) {
      return std::unexpected(std::string("invalid args `props`: expected a JSON object"));
    }
    if (plugins_.track) {
      plugins_.track(parsed["name"].get<std::string>(), records::dump_json(props));
    }
    return "null";
  }
  return std::unexpected(fmt::format("plugin command plugin:{} not found", command));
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

// The shell that run() is running; read and written on the main thread only.
Shell* running_shell = nullptr;

// A question's answer, given once: a dialog may report a close after its response. Main thread only.
struct Answer {
  std::promise<bool> promise;
  bool given = false;

  void give(bool yes) {
    if (!given) {
      given = true;
      promise.set_value(yes);
    }
  }
};

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
  guarded([&] { (*static_cast<std::shared_ptr<Answer>*>(data))->give(response == GTK_RESPONSE_YES); });
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

std::expected<void, std::string> run(const Context& context, const Plugins& plugins, const SetupHook& setup,
                                     const CommandHandler& handler) {
  // The page is a small 2D interface: painting it on the CPU, without WebKit's GL compositor and
  // GTK's GL, starts it about 0.15 s sooner and saves about 75 MiB in the web process. Set before
  // GTK starts, and only where the user has not chosen otherwise.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(fmt::format("cannot open display: {}", display != nullptr ? display : ""));
  }
  const auto local = platform::local_app_data();
  if (!local) {
    return std::unexpected(std::string("the user's local application-data folder is unknown"));
  }
  Shell shell(context, plugins, handler);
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
  return {};
}

bool show_error_message(std::string_view caption, std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return false;
  }
  const std::string message(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                             "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) {
    gtk_main_iteration();
  }
  return true;
}

bool ask_yes_no(std::string_view title, std::string_view text) {
  auto answer = std::make_shared<Answer>();
  auto answered = answer->promise.get_future();
  // The promise goes with the dialog: a dialog destroyed without a response, or work that never
  // runs because the main loop has ended, breaks it, which reads as no.
  invoke_on_main([answer, title = std::string(title), text = std::string(text)]() mutable {
    GtkWidget* parent = running_shell != nullptr ? running_shell->window() : nullptr;
    if (parent == nullptr) {
      answer->give(false);
      return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(parent), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_question_response), new std::shared_ptr<Answer>(std::move(answer)),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); },
        G_CONNECT_DEFAULT);
    gtk_widget_show_all(dialog);
  });
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void close_window() {
  invoke_on_main([] {
    if (running_shell != nullptr && running_shell->window() != nullptr) {
      gtk_widget_destroy(running_shell->window());
    }
  });
}

std::expected<void, std::string> open_in_browser(const std::string& url) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    ErrorHandle error(raw);
    return std::unexpected(fmt::format("{} could not be opened in the browser: {}", url,
                                       error ? error->message : "unknown error"));
  }
  return {};
}

}  // namespace zelvo::shell
