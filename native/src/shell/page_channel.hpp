#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "bridge/command_table.hpp"

// The page's channel on WebKit: the bridge's scripts injected into the page, the message handler
// that reads each message as a call and hands it to the command table, and the page port that
// carries replies and events back as scripts (see bridge/protocol.hpp).
namespace zelvo::shell {

// The page of the one window. Open from the window's creation until the window is destroyed.
// respond() and emit() may be called from any thread: the work hops onto the main loop.
class WebPage final : public bridge::Page, public std::enable_shared_from_this<WebPage> {
 public:
  explicit WebPage(WebKitWebView* view) : view_(view) {}

  void respond(const bridge::Reply& reply, bridge::CallbackId success, bridge::CallbackId error) override;
  bool emit(std::string_view event, std::string_view json_payload) override;

  // Main thread only: from now on nothing reaches the view.
  void close() { open_ = false; }

 private:
  bool send(std::string script);

  WebKitWebView* view_;  // used on the main thread only, while open_
  std::atomic<bool> open_{true};
};

// The channel of one window; main thread only.
class PageChannel {
 public:
  explicit PageChannel(const bridge::CommandTable& commands) : commands_(commands) {}

  // Registers the message handler in the bridge's own script world and injects the scripts into
  // the top frame of the launcher's own pages. The channel must outlive `content`'s use of it.
  std::expected<void, std::string> install(WebKitUserContentManager* content);

  // Opens the page of `view`, which calls are answered through from now on.
  void attach(WebKitWebView* view) { page_ = std::make_shared<WebPage>(view); }
  // Closes the page: the view is going away.
  void close();

  const std::shared_ptr<WebPage>& page() const { return page_; }

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  void receive(std::string_view text);

  const bridge::CommandTable& commands_;
  std::shared_ptr<WebPage> page_;
};

}  // namespace zelvo::shell
