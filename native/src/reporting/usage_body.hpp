#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reporting/usage_session.hpp"
#include "telemetry/usage_queue.hpp"

// The request body of usage events in the Aptabase service's format: a JSON array of
// {"timestamp","sessionId","eventName","systemProps","props"}. The system properties (locale,
// operating system, app version, SDK "zelvo-aptabase@<version>") are read once; event names are
// cut to 60 bytes, and properties that are no JSON object become {}. The home folder is written
// "~" in every property, as given and resolved (telemetry/privacy.hpp).
namespace zelvo::reporting {

class UsageBody {
 public:
  // Reads the system properties and the forms of `home` once.
  UsageBody(const std::string& app_version, std::string_view home);

  // The body of `events`, each given the session it belongs to.
  std::string operator()(const std::vector<telemetry::UsageEvent>& events);

 private:
  std::vector<std::string> homes_;  // telemetry::home_forms()
  std::string system_props_;        // the JSON object
  UsageSession session_;
};

}  // namespace zelvo::reporting
