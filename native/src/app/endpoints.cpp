#include "app/endpoints.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "zelvo/build_settings.hpp"

namespace zelvo::app {

namespace {

std::string setting(const char* variable, std::string_view built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : std::string(built_in);
}

}  // namespace

core::Endpoints configured_endpoints() {
  return core::Endpoints{setting("ZELVO_US_MIRROR", build_settings::us_mirror),
                         setting("ZELVO_EU_MIRROR", build_settings::eu_mirror),
                         setting("ZELVO_MASTER_SERVER", build_settings::master_server)};
}

std::string configured_update_host() {
  return setting("ZELVO_UPDATE_HOST", build_settings::update_host);
}

net::HttpLimits configured_http_limits() {
  return net::HttpLimits{.max_text_body_bytes = build_settings::max_text_body_bytes};
}

}  // namespace zelvo::app
