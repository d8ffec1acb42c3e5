/*
 * Builds Aptabase request bodies. The constructor serialises the system properties once, and each
 * call parses them back and copies them into every event. Each event also gets its timestamp, a
 * session id from the shared UsageSession, its name cut to 60 bytes, and its properties with the
 * home folder replaced.
 */
#include "reporting/usage_body.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/os_release.hpp"
#include "reporting/timestamp.hpp"
#include "telemetry/privacy.hpp"
#include "zelvo/product.hpp"

namespace zelvo::reporting {

using Json = nlohmann::ordered_json;

namespace {

// Cuts by bytes, not by characters.
std::string cut(std::string text, std::size_t limit) {
  if (text.size() > limit) {
    text.resize(limit);
  }
  return text;
}

// "en_US.UTF-8" gives "en-US"; "C" and "POSIX" give "en-US", as the system's default.
std::string locale() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    std::string text(value);
    // "en_US.UTF-8" is cut at the first "." or "@" to give "en_US"; when neither is present, npos
    // keeps the whole text.
    text = text.substr(0, text.find_first_of(".@"));
    // This is a break, not a continue: C or POSIX in a higher-priority variable means the default
    // locale, so lower ones are not read. LC_ALL=C with LANG=de_DE gives "en-US".
    if (text == "C" || text == "POSIX") {
      break;
    }
    std::replace(text.begin(), text.end(), '_', '-');
    return cut(text, 10);
  }
  return "en-US";
}

std::pair<std::string, std::string> os_name_and_version() {
  const auto release = platform::os_release();
  const auto name = release.find("NAME");
  const auto version = release.find("VERSION_ID");
  // A missing NAME falls back to "Linux" and a missing VERSION_ID to an empty version.
  return {cut(name != release.end() ? name->second : "Linux", 30),
          cut(version != release.end() ? version->second : "", 30)};
}

}  // namespace

UsageBody::UsageBody(const std::string& app_version, std::string_view home)
    : homes_(telemetry::home_forms(home)) {
  const auto [os_name, os_version] = os_name_and_version();
  system_props_ = Json{{"locale", locale()},
                       {"osName", os_name},
                       {"osVersion", os_version},
                       {"isDebug", false},
                       {"appVersion", app_version},
                       {"appBuildNumber", ""},
                       {"sdkVersion", fmt::format("zelvo-aptabase@{}", product::version)}}
                      .dump();
}

std::string UsageBody::operator()(const std::vector<telemetry::UsageEvent>& events) {
  // Parsed once per call, then copied into each event's entry.
  const Json system = Json::parse(system_props_);
  Json array = Json::array();
  for (const auto& event : events) {
    // With exceptions off, bad JSON parses to a discarded value. That value is not an object, so
    // it becomes {}, just as valid non-object text such as "[1]" does.
    Json props = Json::parse(telemetry::without_home(event.props, homes_), nullptr, false);
    if (!props.is_object()) {
      props = Json::object();
    }
    array.push_back({{"timestamp", rfc3339(event.time)},
                     {"sessionId", session_.id_at(event.time)},
                     {"eventName", cut(event.name, 60)},
                     {"systemProps", system},
                     {"props", std::move(props)}});
  }
  // The replace handler writes invalid UTF-8 bytes as replacement characters instead of throwing.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelvo::reporting
