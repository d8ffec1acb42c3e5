// The comparison against the local manifest copy on manifests of growing size, every file present:
// the time per entry should stay flat as the manifest grows.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "core/comparison.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A game folder holding `entries` files, the local copy of a manifest that lists them all, and
// the same manifest as fetched text.
struct InstalledMod {
  zelvo::test::TempDir game;
  zelvo::test::TempDir data;
  std::string manifest;

  explicit InstalledMod(std::int64_t entries) {
    manifest.reserve(static_cast<std::size_t>(entries) * 140);
    manifest += '[';
    for (std::int64_t i = 0; i < entries; ++i) {
      const auto path = fmt::format("zone/pack{:03}/file{:06}.ff", i / 1000, i);
      zelvo::test::write_file(game / path, "");
      manifest += fmt::format("{}[\"{}\",\"{}\",\"{:064X}\",\"2026-01-01\",\"false\"]", i == 0 ? "" : ",",
                              path, i % 5000, i);
    }
    manifest += ']';
    zelvo::test::write_file(data / "app.zelvo.tarnwick/files.json", manifest);
  }
};

void compare_with_local_copy(benchmark::State& state) {
  static std::map<std::int64_t, std::unique_ptr<InstalledMod>> prepared;
  auto& mod = prepared[state.range(0)];
  if (!mod) {
    mod = std::make_unique<InstalledMod>(state.range(0));
  }
  setenv("XDG_DATA_HOME", mod->data.path().c_str(), 1);
  for (auto _ : state) {
    auto fetch = zelvo::core::check_and_download_files(mod->game.path().string(), mod->manifest, false);
    if (!fetch || fetch->total != 0) {
      state.SkipWithError("the installed mod was not found up to date");
      break;
    }
  }
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(compare_with_local_copy)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  // Every call logs and prints its time; only the report is shown.
  zelvo::bench::Silenced quiet_log(STDERR_FILENO);
  zelvo::bench::Silenced quiet_output(STDOUT_FILENO);
  auto report = quiet_output.original();
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
