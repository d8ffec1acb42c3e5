// The shell's dialogs and the browser launcher: the error message, the yes/no question, the
// folder chooser, and the system browser for web addresses.

#include "shell/dialogs.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gobject_ref.hpp"
#include "shell/gtk_support.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace zelvo::shell {

namespace {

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
    GtkWidget* parent = running_window();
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

std::optional<std::string> choose_folder(GtkWindow* parent, const std::string& start) {
  auto dialog = platform::GObjectRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      "Select Game Directory", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog.get()), FALSE);
  if (!start.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog.get()), start.c_str());
  }
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) {
    return std::nullopt;
  }
  GText folder(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get())));
  if (!folder) {
    return std::nullopt;
  }
  return std::string(folder.get());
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
