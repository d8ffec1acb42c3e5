/*
 * Builds the bytes of a one-event envelope and the authentication header for it.
 */
#include "reporting/envelope.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "reporting/sentry_sdk.hpp"
#include "reporting/timestamp.hpp"

namespace zelvo::reporting {

using Json = nlohmann::ordered_json;

std::string envelope(std::string_view event_id, std::string_view event, const Dsn& dsn,
                     std::chrono::system_clock::time_point sent_at) {
  std::string text = Json{
      {"event_id", event_id},
      {"dsn", dsn.text},
      {"sdk", {{"name", sentry_sdk::name}, {"version", sentry_sdk::version}}},
      {"sent_at",
       rfc3339(sent_at)}}.dump();
  // Each JSON line is ended by "\n".
  text += '\n';
  // The length is the event's size in bytes.
  text += Json{{"type", "event"}, {"length", event.size()}}.dump();
  text += '\n';
  text += event;
  text += '\n';
  return text;
}

std::string auth_header(const Dsn& dsn) {
  // Only the public key goes in; the DSN has no secret to send.
  return fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_client={}/{}, sentry_key={}",
                     sentry_sdk::name, sentry_sdk::version, dsn.public_key);
}

}  // namespace zelvo::reporting
