/*
 * Installs a GLib structured-log writer. It picks the domain and message fields out of each entry,
 * maps GLib's flags to the launcher's levels and writes one launcher record. Entries GLib's
 * default writer would drop stay dropped, and those the launcher's filter disables go to GLib's
 * default writer instead.
 */
#include "shell/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include "telemetry/log.hpp"

namespace zelvo::shell {

namespace {

log::Level level_of(GLogLevelFlags flags) {
  // Checked from most to least severe because the flags can carry several bits at once.
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    return log::Level::error;
  }
  if ((flags & G_LOG_LEVEL_WARNING) != 0) {
    return log::Level::warn;
  }
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    return log::Level::info;
  }
  return log::Level::debug;
}

// A field's value as text: GLib marks a nul-terminated one with the length -1.
std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (text == nullptr) {
    return {};
  }
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const char* domain = nullptr;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") {
      // The domain is read as nul-terminated text, ignoring the field's length.
      domain = static_cast<const char*>(fields[i].value);
    } else if (key == "MESSAGE") {
      message = field_text(fields[i]);
    }
  }
  // GLib's G_MESSAGES_DEBUG rules are applied before the launcher's own level filter.
  if (g_log_writer_default_would_drop(flags, domain)) {
    return G_LOG_WRITER_HANDLED;
  }
  const log::Level level = level_of(flags);
  if (!log::enabled(level)) {
    // A level the launcher's log ignores is still printed the way GLib prints it.
    return g_log_writer_default(flags, fields, count, nullptr);
  }
  std::string target = "glib";
  if (domain != nullptr && *domain != '\0') {
    target += "::";
    target += domain;
  }
  log::write(level, target, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
  static std::once_flag installed;
  // call_once makes later calls do nothing, even when several threads call at once.
  std::call_once(installed, [] { g_log_set_writer_func(write_to_log, nullptr, nullptr); });
}

}  // namespace zelvo::shell
