#pragma once

// GLib's log in the launcher's: what GLib, GTK, WebKit and every other library that logs through
// GLib's structured log writes goes to the launcher's log (telemetry/log.hpp), so it reaches the
// same standard-error lines and crash reporting as the launcher's own records.
//
// Each message becomes one record whose target is "glib::" and the message's log domain
// ("glib::Gtk", "glib::GLib-GIO"; "glib" for a message without one) and whose text is the
// message's. Levels:
//   error, critical         error (a crash report)
//   warning                 warn (a crash-report breadcrumb)
//   message, info           info
//   debug                   debug
// Info and debug messages are kept only where GLib's default writer would keep them (the domains
// that G_MESSAGES_DEBUG names); those that the launcher's log filter then drops are written by
// GLib's default writer, as before, so that G_MESSAGES_DEBUG still shows them. A fatal message
// ends the process after its record is written, as GLib's own writer does.
namespace zelvo::shell {

// Installs the writer for the whole process; later calls do nothing. GLib takes one writer per
// process, set before anything has logged through it: called first thing when the shell starts,
// before GTK does.
void route_glib_log();

}  // namespace zelvo::shell
