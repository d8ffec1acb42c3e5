#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bridge/call.hpp"

namespace zelvo::net {
class Runtime;
}

namespace zelvo::app {

// How long each background loop waits before each of its passes.
struct LoopPeriods {
  std::chrono::steady_clock::duration backend_ping = std::chrono::seconds(2);
  std::chrono::steady_clock::duration running_ping = std::chrono::seconds(2);
  std::chrono::steady_clock::duration statistics = std::chrono::seconds(300);
};

// Records a usage event: its name and its properties as a JSON object.
using TrackEvent = std::function<void(std::string name, std::string props)>;

// The setup hook: starts the three background loops on `runtime`, detached, each with its own
// reference to `every_window`, then records the usage event "app_started". Each loop waits one
// full period, does its work and sends its event, for as long as sending succeeds; the loop whose
// send fails stops alone:
//   "backend-ping"        "ping"
//   "zelvo-running-ping"  whether the mod or the game runs (takes a process snapshot on its worker)
//   "zelvo-statistics"    the statistics payload of <master_server>/stats.json
// The statistics loop keeps to its schedule (one query at the end of each period, counted from the
// start) without waiting on the master server: each query runs as a task of its own, bounded by a
// document's time limit (net::HttpLimits), and sends its event when it ends, its error as Err.
// `runtime` must outlive the loops.
void setup_app(net::Runtime& runtime, std::shared_ptr<bridge::Page> every_window, std::string master_server,
               const TrackEvent& track, LoopPeriods periods = {});

// The statistics payload, compact: {"Ok":[players,servers]} or {"Err":"<the query's error>"}.
std::string statistics_payload(
    const std::expected<std::pair<std::int32_t, std::uint64_t>, std::string>& counts);

}  // namespace zelvo::app
