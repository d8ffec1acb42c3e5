#include "shell/page_channel.hpp"

#include <fmt/format.h>

#include <utility>

#include "bridge/protocol.hpp"
#include "bridge/scripts.hpp"
#include "shell/gtk_support.hpp"
#include "shell/main_thread.hpp"

namespace zelvo::shell {

// One delivery script names both callbacks, and reply.ok selects which one the page runs; a send
// refused by a closed page is not reported here.
void WebPage::respond(const bridge::Reply& reply, bridge::CallbackId success, bridge::CallbackId error) {
  send(bridge::delivery_script(bridge::reply_message(success, error, reply.ok, reply.value)));
}

bool WebPage::emit(std::string_view event, std::string_view json_payload) {
  return send(bridge::delivery_script(bridge::event_message(event, json_payload)));
}

// open_ is checked here so a closed page reports false at once, and checked again on the main
// thread because close() may run between the hop and the evaluation.
bool WebPage::send(std::string script) {
  if (!open_) {
    return false;
  }
  // The shared reference keeps the page alive for the queued work even if the channel drops its
  // own.
  invoke_on_main([self = shared_from_this(), script = std::move(script)] {
    if (self->open_) {
      // Runs in the default world with no result callback; the address only names the script's
      // source.
      webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, "zelvo://app/bridge", nullptr, nullptr, nullptr);
    }
  });
  return true;
}

std::expected<void, std::string> PageChannel::install(WebKitUserContentManager* content) {
  namespace scripts = bridge::scripts;
  // The detailed signal name carries the handler's name, so only this handler's messages reach
  // on_message; `this` is passed raw, which is why the channel must outlive the manager's use of
  // it.
  const std::string signal = fmt::format("script-message-received::{}", scripts::handler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  // The scripts' names and texts are string_views, and the WebKit calls need NUL-terminated
  // strings.
  const std::string world(scripts::world);
  const std::string handler_name(scripts::handler);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, handler_name.c_str(),
                                                                            world.c_str())) {
    // The signal is already connected at this point; only the registration failed.
    return std::unexpected(std::string("the bridge's message handler cannot be registered"));
  }
  // A NULL-ended allow list, so neither script runs on any address other than the launcher's own
  // pages.
  const gchar* const own_pages[] = {"zelvo://app/*", nullptr};
  const std::string relay(scripts::relay());
  const std::string page_api(scripts::page_api());
  auto* relay_script = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                        world.c_str(), own_pages, nullptr);
  webkit_user_content_manager_add_script(content, relay_script);
  // The manager keeps its own reference, so this one is dropped at once.
  webkit_user_script_unref(relay_script);
  auto* api_script = webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, api_script);
  webkit_user_script_unref(api_script);
  return {};
}

void PageChannel::close() {
  if (page_) {
    page_->close();
  }
}

void PageChannel::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    // Only string values are read; anything else is logged and dropped.
    if (!jsc_value_is_string(value)) {
      log::warn(log_target, "the page sent a message that is not a text");
      return;
    }
    GText text(jsc_value_to_string(value));
    static_cast<PageChannel*>(self)->receive(text.get());
  });
}

void PageChannel::receive(std::string_view text) {
  // A text that does not read as a call is logged with the reader's reason and never reaches the
  // table.
  auto call = bridge::read_page_call(text, page_);
  if (!call) {
    log::warn(log_target, "the page sent a message that is no call: {}", call.error());
    return;
  }
  commands_.dispatch(std::move(*call));
}

}  // namespace zelvo::shell
