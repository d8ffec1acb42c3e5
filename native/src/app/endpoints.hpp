#pragma once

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

// The limits of the runtime's HTTP requests as built (ZELVO_MAX_TEXT_BODY_BYTES).
net::HttpLimits configured_http_limits();

}  // namespace zelvo::app
