#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "reporting/dsn.hpp"

// The wire format of the Sentry service's envelope endpoint: one event per envelope, and the
// request headers that go with it.
namespace zelvo::reporting {

// An envelope of one event: the header line {"event_id","dsn","sdk","sent_at"}, the item header
// {"type":"event","length":<bytes of the event>}, the event's JSON, each line ended by "\n".
std::string envelope(std::string_view event_id, std::string_view event, const Dsn& dsn,
                     std::chrono::system_clock::time_point sent_at);

// The request headers of an envelope: "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=
// <sdk>/<version>, sentry_key=<public key>" and its Content-Type.
std::string auth_header(const Dsn& dsn);
inline constexpr std::string_view content_type_header = "Content-Type: application/x-sentry-envelope";

}  // namespace zelvo::reporting
