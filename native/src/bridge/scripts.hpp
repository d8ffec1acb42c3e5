#pragma once

#include <string_view>

// The scripts that the shell injects into its own page (the top frame of zelvo://app/ only), from
// page_api.js and relay.js beside this file, compiled in.
namespace zelvo::bridge::scripts {

// The isolated script world that holds the message handler and the relay. Page scripts run in
// another world and cannot reach the handler; they post to the relay, which checks that the
// message comes from the top frame's own window.
inline constexpr std::string_view world = "zelvo-bridge";
inline constexpr std::string_view handler = "zelvo";

// Runs in the page's world at document start: defines `window.zelvo`.
std::string_view page_api();

// Runs in the isolated world at document start: hands the page's messages to the handler.
std::string_view relay();

}  // namespace zelvo::bridge::scripts
