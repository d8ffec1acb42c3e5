/*
 * Builds the process's configuration from environment variables, falling back to values compiled
 * into build_settings. The HTTP limits come only from the build. Each call reads the environment
 * afresh, so a variable changed later shows at the next call.
 */
#include "app/endpoints.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zelvo/build_settings.hpp"

namespace zelvo::app {

namespace {

// A variable that is unset and one set to the empty string both yield `built_in`; either way the
// result is its own copy of the text.
std::string setting(const char* variable, std::string_view built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : std::string(built_in);
}

// A whole number of milliseconds from the environment, else `built_in`.
std::chrono::milliseconds milliseconds_setting(const char* variable, std::chrono::milliseconds built_in) {
  // The empty built-in makes an unset variable and an empty one both arrive here as empty text,
  // which the check below rejects.
  const std::string text = setting(variable, "");
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only text made wholly of decimal digits that fits unsigned long long is taken: "1500" gives
  // 1500 ms, while "1500ms", "-5", " 7" or an overflowing number fall back to `built_in`.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return built_in;
  }
  return std::chrono::milliseconds(value);
}

}  // namespace

core::Endpoints configured_endpoints() {
  return core::Endpoints{setting("ZELVO_US_MIRROR", build_settings::us_mirror),
                         setting("ZELVO_EU_MIRROR", build_settings::eu_mirror),
                         setting("ZELVO_MASTER_SERVER", build_settings::master_server)};
}

TelemetrySettings configured_telemetry() {
  // A default-constructed TelemetrySettings supplies the built-in period and waits (60000, 2000
  // and 2000 ms), so those numbers live in one place.
  const TelemetrySettings built_in;
  return TelemetrySettings{
      setting("ZELVO_SENTRY_DSN", build_settings::sentry_dsn),
      setting("ZELVO_APTABASE_APP_KEY", build_settings::aptabase_app_key),
      setting("ZELVO_APTABASE_HOST", build_settings::aptabase_host),
      milliseconds_setting("ZELVO_USAGE_SEND_PERIOD_MS", built_in.usage_send_period),
      milliseconds_setting("ZELVO_PANIC_WAIT_MS", built_in.panic_wait),
      milliseconds_setting("ZELVO_TELEMETRY_CLOSE_WAIT_MS", built_in.close_wait),
  };
}

std::string configured_update_host() {
  return setting("ZELVO_UPDATE_HOST", build_settings::update_host);
}

net::HttpLimits configured_http_limits() {
  using std::chrono::milliseconds;
  return net::HttpLimits{
      .connect_timeout = milliseconds(build_settings::http_connect_timeout_ms),
      .low_speed_bytes = static_cast<std::uint32_t>(build_settings::http_low_speed_bytes),
      .low_speed_time = std::chrono::seconds(build_settings::http_low_speed_seconds),
      .manifest = {.max_body_bytes = build_settings::max_text_body_bytes,
                   .timeout = milliseconds(build_settings::manifest_timeout_ms)},
      .document = {.max_body_bytes = build_settings::max_document_body_bytes,
                   .timeout = milliseconds(build_settings::document_timeout_ms)},
  };
}

}  // namespace zelvo::app
