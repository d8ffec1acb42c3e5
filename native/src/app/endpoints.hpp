#pragma once

#include "core/endpoints.hpp"

namespace zelvo::app {

// The built-in service addresses; ZELVO_US_MIRROR, ZELVO_EU_MIRROR and ZELVO_MASTER_SERVER, when
// set and not empty, take the place of each (for development and tests).
core::Endpoints configured_endpoints();

}  // namespace zelvo::app
