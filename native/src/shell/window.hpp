#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <string>

#include "bridge/command_table.hpp"
#include "platform/gobject_ref.hpp"
#include "shell/gtk_support.hpp"
#include "shell/page_channel.hpp"
#include "shell/reload_budget.hpp"
#include "shell/shell.hpp"

// The one window and its web view: built, shown, waited for until its page is shown, and taken
// down. Everything here runs on the GTK main thread.
namespace zelvo::shell {

class Shell {
 public:
  Shell(const Context& context, const bridge::CommandTable& commands)
      : context_(context), channel_(commands) {}
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  std::expected<void, std::string> build(const std::filesystem::path& data_folder);
  void run_loop() { gtk_main(); }
  const std::shared_ptr<WebPage>& page() const { return channel_.page(); }
  // The window while it exists.
  GtkWidget* window() const { return window_; }
  // Waits until the web process has shown the first page or failed to.
  std::expected<void, std::string> wait_until_started();
  // Why the shell closed the window itself, once the page was shown: its web process kept ending
  // (see reload_budget.hpp). Empty when the window was closed otherwise.
  const std::string& failure() const { return failure_; }

  // The window controls of the page.
  void minimize();
  void close();
  // Moves the window with the pointer, from the primary-button press that is held on the page.
  std::expected<void, std::string> start_dragging();

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_terminate_signal(gpointer self);

  void build_window();

  const Context& context_;
  PageChannel channel_;
  GtkWidget* window_ = nullptr;    // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  platform::GObjectRef<WebKitWebContext> web_context_;
  platform::GObjectRef<WebKitUserContentManager> content_;
  EventCopy last_press_;
  guint terminate_source_ = 0;
  guint interrupt_source_ = 0;
  enum class Start { waiting, shown, failed } start_ = Start::waiting;
  std::string start_error_;
  ReloadBudget reloads_;
  std::string failure_;
};

// The window of the shell that run() is running; null when there is none. Main thread only.
GtkWidget* running_window();

}  // namespace zelvo::shell
