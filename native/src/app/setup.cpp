/*
 * Runs the page's background loops as detached coroutines on the runtime, each holding its own
 * shared reference to the page, so the page object lives while any loop runs. The ping loops stop
 * at their first failed emit. The statistics loop gives each query a task of its own and learns of
 * a failed send through a shared flag.
 */
#include "app/setup.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <string_view>

#include "core/running.hpp"
#include "core/statistics.hpp"
#include "net/runtime.hpp"
#include "records/quoted.hpp"
#include "telemetry/log.hpp"

namespace zelvo::app {

namespace {

using Duration = std::chrono::steady_clock::duration;

void log_stop(std::string_view event) {
  log::info(log::target::launcher, "the page no longer takes \"{}\" events; its loop stops", event);
}

asio::awaitable<void> backend_ping_loop(std::shared_ptr<bridge::Page> window, Duration period) {
  for (;;) {
    co_await net::Runtime::sleep_for(period);
    if (!window->emit("backend-ping", R"("ping")")) {
      log_stop("backend-ping");
      co_return;
    }
  }
}

asio::awaitable<void> running_ping_loop(std::shared_ptr<bridge::Page> window, Duration period) {
  for (;;) {
    co_await net::Runtime::sleep_for(period);
    const bool running = core::is_mod_or_game_running();
    if (!window->emit("zelvo-running-ping", running ? "true" : "false")) {
      log_stop("zelvo-running-ping");
      co_return;
    }
  }
}

// One period's query, which sends its own event when it ends; the first failed send stops the loop.
asio::awaitable<void> statistics_query(net::Runtime& runtime, std::shared_ptr<bridge::Page> window,
                                       std::string master_server,
                                       std::shared_ptr<std::atomic<bool>> stopped) {
  auto counts = co_await core::get_server_player_count(runtime, master_server);
  // A query that finishes after an earlier query's send has failed returns without emitting, so no
  // event is tried after the first failure.
  if (stopped->load()) {
    co_return;
  }
  // The exchange lets only the first query whose send fails log the stop, even when several finish
  // together.
  if (!window->emit("zelvo-statistics", statistics_payload(counts)) && !stopped->exchange(true)) {
    log_stop("zelvo-statistics");
  }
}

// The loop keeps its schedule whatever the master server does: it never waits on a query, and a
// query that hangs ends at its own time limit (a document's, net::HttpLimits).
asio::awaitable<void> statistics_loop(net::Runtime& runtime, std::shared_ptr<bridge::Page> window,
                                      std::string master_server, Duration period) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Deadlines are absolute: with a 300 s period, queries fall due at 300, 600 and 900 s from the
  // start, even after a late wake-up, because each sleep is measured to `next` rather than for a
  // full period.
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    co_await net::Runtime::sleep_for(next - std::chrono::steady_clock::now());
    next += period;
    // The flag is checked after sleeping, so the loop ends within one period of a failed send and
    // spawns no query then.
    if (stopped->load()) {
      co_return;
    }
    runtime.spawn(statistics_query(runtime, window, master_server, stopped));
  }
}

}  // namespace

std::string statistics_payload(
    const std::expected<std::pair<std::int32_t, std::uint64_t>, std::string>& counts) {
  if (!counts) {
    return fmt::format(R"({{"Err":{}}})", records::json_quoted(counts.error()));
  }
  return fmt::format(R"({{"Ok":[{},{}]}})", counts->first, counts->second);
}

void setup_app(net::Runtime& runtime, std::shared_ptr<bridge::Page> every_window, std::string master_server,
               const TrackEvent& track, LoopPeriods periods) {
  runtime.spawn(backend_ping_loop(every_window, periods.backend_ping));
  runtime.spawn(running_ping_loop(every_window, periods.running_ping));
  runtime.spawn(
      statistics_loop(runtime, std::move(every_window), std::move(master_server), periods.statistics));
  if (track) {
    track("app_started", "{}");
  }
}

}  // namespace zelvo::app
