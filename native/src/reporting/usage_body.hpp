#pragma once

#include <string>
#include <vector>

#include "reporting/usage_session.hpp"
#include "telemetry/usage_queue.hpp"

// The request body of usage events in the Aptabase service's format: a JSON array of
// {"timestamp","sessionId","eventName","systemProps","props"}. The system properties (locale,
// operating system, app version, SDK "zelvo-aptabase@<version>") are read once; event names are
// cut to 60 bytes, and properties that are no JSON object become {}. The home folder is written
// "~" in every property.
namespace zelvo::reporting {

class UsageBody {
 public:
  UsageBody(const std::string& app_version, std::string home);

  // The body of `events`, each given the session it belongs to.
  std::string operator()(const std::vector<telemetry::UsageEvent>& events);

 private:
  std::string home_;
  std::string system_props_;  // the JSON object
  UsageSession session_;
};

}  // namespace zelvo::reporting
