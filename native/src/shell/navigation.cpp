/*
 * Keeps the web view on the launcher's own pages. A decide-policy handler lets navigation actions
 * to the own origin through and leaves response decisions to WebKit. It refuses everything else,
 * handing http(s) addresses the user clicked to the system browser and logging the rest.
 */
#include "shell/navigation.hpp"

#include <string>

#include "shell/gtk_support.hpp"
#include "shell/shell.hpp"

namespace zelvo::shell {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // FALSE leaves the response decision to WebKit's default handling.
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only plain navigation actions are let through, so a new-window action is refused even when it
  // targets an own page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // The user-gesture check keeps scripted redirects from opening the browser; they are refused and
  // logged instead.
  if (is_web_address(uri) && webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = open_in_browser(uri); !opened) {
      log::warn(log_target, "{}", opened.error());
    }
  } else {
    log::warn(log_target, "refused to show {} in the launcher's window", uri);
  }
  return TRUE;
}

}  // namespace

bool is_own_page(std::string_view uri) {
  // A plain prefix match against own_origin.
  return uri.starts_with(own_origin);
}

bool is_web_address(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

void keep_to_own_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace zelvo::shell
