/*
 * Answers WebKit's script dialogs with GTK message dialogs. on_script_dialog lets a before-unload
 * confirm through at once and builds a modal dialog for any other kind. It gives a heap Pending to
 * the response handler, which writes the answer into WebKit's dialog, closes it and destroys the
 * GTK dialog. The Pending is deleted along with the signal's closure. Its destructor closes
 * WebKit's dialog when no response did, so the page is not left waiting.
 */
#include "shell/script_dialogs.hpp"

#include <gtk/gtk.h>

#include <string>

#include "zelvo/product.hpp"

namespace zelvo::shell {

namespace {

// A script dialog that the page waits for, and the GTK dialog that answers it. WebKit's dialog is
// closed exactly once: by the answer, or, when the GTK dialog goes without one (its window
// destroyed), as dismissed.
struct Pending {
  WebKitScriptDialog* script;
  GtkEntry* entry = nullptr;  // a prompt's
  bool closed = false;

  // Takes its own reference so the script dialog stays valid after the signal handler returns.
  explicit Pending(WebKitScriptDialog* dialog) : script(webkit_script_dialog_ref(dialog)) {}
  ~Pending() {
    // When the GTK dialog went without a response, WebKit's dialog is closed here with no answer
    // set, before the reference is dropped.
    close();
    webkit_script_dialog_unref(script);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  void close() {
    if (!closed) {
      closed = true;
      webkit_script_dialog_close(script);
    }
  }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& pending = *static_cast<Pending*>(data);
  // Any response other than OK, such as Cancel or the window's close, counts as refusal.
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(pending.script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(pending.script, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Text is set only for OK; otherwise the prompt is closed without any text.
      if (ok && pending.entry != nullptr) {
        webkit_script_dialog_prompt_set_text(pending.script, gtk_entry_get_text(pending.entry));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT: break;
  }
  // Closed before the widget is destroyed: destroying it frees the closure, whose notify deletes
  // pending, so pending is not touched after this.
  pending.close();
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(script);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // Returning TRUE with confirmed set lets the page unload without showing anything.
    webkit_script_dialog_confirm_set_confirmed(script, TRUE);
    return TRUE;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The dialog has no parent when the view is not inside a toplevel window.
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  // The page's message passes through "%s", so any % in it is shown as written.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(product::name).c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new Pending(script);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE,
                     FALSE, 0);
    pending->entry = GTK_ENTRY(entry);
  }
  // The destroy notify deletes pending when the closure goes, which is when the dialog is
  // destroyed, by a response or together with its parent.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), pending,
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
  if (pending->entry != nullptr) {
    gtk_widget_grab_focus(GTK_WIDGET(pending->entry));
  }
  // TRUE tells WebKit that this handler owns the dialog; WebKit's dialog stays open until Pending
  // closes it.
  return TRUE;
}

}  // namespace

void use_launcher_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace zelvo::shell
