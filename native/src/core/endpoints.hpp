#pragma once

#include <string>
#include <string_view>

namespace zelvo::core {

// The base addresses of the services the launcher talks to (no trailing "/").
struct Endpoints {
  std::string us_mirror;
  std::string eu_mirror;
  std::string master_server;

  // The update mirror of a region: "EU1" selects the EU mirror, every other text the US one.
  const std::string& mirror_for(std::string_view region) const {
    return region == "EU1" ? eu_mirror : us_mirror;
  }
};

}  // namespace zelvo::core
