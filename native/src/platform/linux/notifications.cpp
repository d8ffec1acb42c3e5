#include "platform/notifications.hpp"

#include <errno.h>
#include <glib.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/gobject_ref.hpp"
#include "platform/handle.hpp"
#include "platform/linux/glib_context.hpp"

namespace zelvo::platform {
namespace {

using GText = Handle<gchar, g_free>;
using ErrorHandle = Handle<GError, g_error_free>;

// libnotify keeps process-wide state (the registered application name, the proxy of the service,
// the list of live notifications) without locks of its own. Every use of it, the handling of its
// bus events included, happens under this mutex.
std::mutex libnotify_mutex;

// The main context libnotify's D-Bus objects deliver their events to (the service's name changing
// owner, notifications closing): they bind to the context that is the thread's default while they
// are created, and all of them are created while this one is. It is run under the mutex only,
// never by a main loop the launcher does not control. Never freed: the proxy and the session bus
// connection keep referring to it for the life of the process.
GMainContext* libnotify_context() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// D-Bus strings must be UTF-8 without NUL bytes; GVariant refuses anything else (and libnotify
// would then send a call without arguments), so what is not becomes U+FFFD.
GText valid_utf8(const std::string& text) {
  return GText(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

gint expire_timeout(const NotificationTimeout& timeout) {
  struct OnTheWire {
    gint operator()(DesktopDefaultTimeout) const { return NOTIFY_EXPIRES_DEFAULT; }
    gint operator()(NeverExpires) const { return NOTIFY_EXPIRES_NEVER; }
    gint operator()(std::chrono::milliseconds duration) const {
      if (duration.count() <= 0) {
        return NOTIFY_EXPIRES_DEFAULT;
      }
      return static_cast<gint>(
          std::min<std::chrono::milliseconds::rep>(duration.count(), std::numeric_limits<gint>::max()));
    }
  };
  return std::visit(OnTheWire{}, timeout);
}

// libnotify shows nothing before an application name is registered, once per process. The first
// request's name is registered; one without a name registers the program's file name. A failed
// registration is tried again by the next call.
bool ensure_initialised(const gchar* app_name) {
  if (notify_is_initted()) {
    return true;
  }
  return notify_init(*app_name != '\0' ? app_name : program_invocation_short_name) != FALSE;
}

}  // namespace

bool show_notification(const NotificationRequest& request) {
  const GText summary = valid_utf8(request.summary);
  const GText body = valid_utf8(request.body);
  const GText icon_name = valid_utf8(request.icon_name);
  const GText app_name = valid_utf8(request.app_name);

  std::lock_guard lock(libnotify_mutex);
  const ThreadDefaultContext events(libnotify_context());
  // What happened on the bus since the last call comes first: a service that has since taken the
  // name over is then the one this call goes to.
  events.dispatch_pending();

  if (!ensure_initialised(app_name.get())) {
    return false;
  }
  const auto notification = GObjectRef<NotifyNotification>::adopt(
      notify_notification_new(summary.get(), body.get(), *icon_name ? icon_name.get() : nullptr));
  if (!notification) {
    return false;
  }
  // Each request carries its own sender. Whenever it is the registered one, that is left to stand:
  // libnotify warns about a per-notification name when it goes through the desktop portal.
  const char* registered_name = notify_get_app_name();
  if (registered_name == nullptr || std::strcmp(app_name.get(), registered_name) != 0) {
    notify_notification_set_app_name(notification.get(), app_name.get());
  }
  notify_notification_set_timeout(notification.get(), expire_timeout(request.timeout));

  GError* raw_error = nullptr;
  const bool shown = notify_notification_show(notification.get(), &raw_error) != FALSE;
  const ErrorHandle error(raw_error);
  return shown;
}

}  // namespace zelvo::platform
