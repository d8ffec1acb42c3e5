// The cost of one log record on the calling thread with crash reporting and usage analytics on
// (their clients pointed at fake services on loopback), beside the same record with both off.
// Records reach standard error too, as in the launcher; it is sent to /dev/null here.
//
//   info    a breadcrumb for crash reporting
//   error   an event: the thread's stack, the loaded images, the JSON, the queue (the transport
//           thread sends it meanwhile; the timing pauses while the queue is drained)
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench_support.hpp"
#include "reporting/crash_reporter.hpp"
#include "reporting/usage_client.hpp"
#include "support/ingest.hpp"
#include "telemetry/log.hpp"

namespace {

using namespace zelvo;

struct Clients {
  test::IngestServer crash_service;
  test::IngestServer usage_service;
  telemetry::UsageQueue usage_queue;
  std::unique_ptr<reporting::CrashReporter> crash;
  std::unique_ptr<reporting::UsageClient> usage;

  Clients() {
    crash = std::move(*reporting::CrashReporter::start(
        {.dsn = test::fake_dsn(crash_service), .release = "zelvo-launcher@0.12.0", .home = "/home/bench"}));
    usage = std::move(*reporting::UsageClient::make(
        {"A-SH-0123456789", usage_service.base_url(), "0.12.0", "/home/bench"}, usage_queue));
    log::install(crash->log_sink());
  }
  ~Clients() { log::install(); }
};

void BM_InfoRecordClientsOff(benchmark::State& state) {
  bench::Silenced quiet(STDERR_FILENO);
  log::install();
  for (auto _ : state) {
    log::info(log::target::utils, "checked {} files in {}", 1234, "/home/bench/games/MWR");
  }
}
BENCHMARK(BM_InfoRecordClientsOff);

void BM_InfoRecordClientsOn(benchmark::State& state) {
  bench::Silenced quiet(STDERR_FILENO);
  Clients clients;
  for (auto _ : state) {
    log::info(log::target::utils, "checked {} files in {}", 1234, "/home/bench/games/MWR");
  }
}
BENCHMARK(BM_InfoRecordClientsOn);

void BM_ErrorRecordClientsOn(benchmark::State& state) {
  bench::Silenced quiet(STDERR_FILENO);
  Clients clients;
  for (int i = 0; i < 100; ++i) {
    log::info(log::target::utils, "breadcrumb {}", i);  // a full breadcrumb list goes with each event
  }
  for (auto _ : state) {
    log::error(log::target::launcher, "the install failed: {}", "/home/bench/games/MWR/zone/a.ff");
    state.PauseTiming();
    clients.crash->flush(std::chrono::seconds(60));
    state.ResumeTiming();
  }
  state.counters["sent"] = static_cast<double>(clients.crash->sent_events());
}
BENCHMARK(BM_ErrorRecordClientsOn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
