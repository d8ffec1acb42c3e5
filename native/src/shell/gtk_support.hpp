#pragma once

#include <gdk/gdk.h>
#include <glib.h>

#include <string_view>

#include "platform/handle.hpp"
#include "telemetry/log.hpp"
#include "telemetry/panic.hpp"

// What the shell's GTK files share: owning handles of GLib's types, the log target, and the
// boundary of a GTK callback.
namespace zelvo::shell {

using GText = platform::Handle<gchar, g_free>;
using ErrorHandle = platform::Handle<GError, g_error_free>;
using EventCopy = platform::Handle<GdkEvent, gdk_event_free>;

inline constexpr std::string_view log_target = log::target::launcher;

// Runs `body` as the boundary of a GTK callback: a failure is reported, never let into GTK.
template <class Body>
void guarded(Body&& body) {
  try {
    body();
  } catch (...) {
    telemetry::report_current_exception();
  }
}

}  // namespace zelvo::shell
