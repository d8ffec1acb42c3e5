#pragma once

#include <chrono>
#include <string>
#include <variant>

namespace zelvo::platform {

// The desktop decides how long the notification stays on screen.
struct DesktopDefaultTimeout {
  bool operator==(const DesktopDefaultTimeout&) const = default;
};

// The notification stays until the user closes it.
struct NeverExpires {
  bool operator==(const NeverExpires&) const = default;
};

// How long a notification stays on screen. A duration is a positive number of milliseconds: the
// notification service reads zero as "never" and less as "the default", so a duration of zero or
// less is the desktop default, and one longer than the service can take (2^31 - 1 ms) is cut to
// that. Services may ignore the request.
using NotificationTimeout = std::variant<DesktopDefaultTimeout, NeverExpires, std::chrono::milliseconds>;

// A desktop notification. Texts go to the service as UTF-8: bytes that are not (a NUL byte
// included) arrive as U+FFFD, so nothing of a text is cut off.
struct NotificationRequest {
  std::string summary;    // the headline
  std::string body;       // the text below it
  std::string icon_name;  // an icon theme name or a file URI; empty for none
  std::string app_name;   // the application the desktop shows as the sender
  NotificationTimeout timeout = DesktopDefaultTimeout{};
};

// Asks the desktop's notification service (org.freedesktop.Notifications on the session bus) to
// show `request`. True when the service accepted it, which does not promise anyone saw it; false
// when there is no session bus, no service on it, or the service refused. Blocks until the
// service answers or D-Bus gives up waiting (25 s a call). Safe to call from any thread; calls are
// served one at a time. A service that appears or is replaced while the process runs is used from
// then on.
bool show_notification(const NotificationRequest& request);

}  // namespace zelvo::platform
