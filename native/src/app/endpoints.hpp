#pragma once

#include <chrono>
#include <string>

#include "core/endpoints.hpp"
#include "net/runtime.hpp"

namespace zelvo::app {

// The built-in service addresses; ZELVO_US_MIRROR, ZELVO_EU_MIRROR and ZELVO_MASTER_SERVER, when
// set and not empty, take the place of each (for development and tests).
core::Endpoints configured_endpoints();

// The base address of the launcher's update host, or ZELVO_UPDATE_HOST when it is set and not
// empty; empty when the launcher is built without one (it then never checks).
std::string configured_update_host();

// The limits of the runtime's HTTP requests as built (ZELVO_MAX_TEXT_BODY_BYTES,
// ZELVO_MAX_DOCUMENT_BODY_BYTES,
// ZELVO_HTTP_CONNECT_TIMEOUT_MS, ZELVO_HTTP_LOW_SPEED_BYTES, ZELVO_HTTP_LOW_SPEED_SECONDS,
// ZELVO_DOCUMENT_TIMEOUT_MS, ZELVO_MANIFEST_TIMEOUT_MS).
net::HttpLimits configured_http_limits();

// Where crash reports and usage events go, and when.
struct TelemetrySettings {
  std::string sentry_dsn;        // empty: no crash reporting
  std::string aptabase_app_key;  // empty: no usage analytics
  std::string aptabase_host;
  std::chrono::milliseconds usage_send_period{60000};  // how often queued usage events are sent
  // How long a reported failure waits for its usage event to be sent before crash reporting sees it.
  std::chrono::milliseconds panic_wait{2000};
  // How long the process, as it ends, waits for each client to send what it holds.
  std::chrono::milliseconds close_wait{2000};
};

// The built-in telemetry settings; ZELVO_SENTRY_DSN, ZELVO_APTABASE_APP_KEY and ZELVO_APTABASE_HOST,
// when set and not empty, take the place of each (for development and tests), and
// ZELVO_USAGE_SEND_PERIOD_MS, ZELVO_PANIC_WAIT_MS and ZELVO_TELEMETRY_CLOSE_WAIT_MS (whole
// milliseconds, for tests) of the period and the two waits.
TelemetrySettings configured_telemetry();

}  // namespace zelvo::app
