// The cost of repairing a game folder that is already in order, which is what every launch meets:
// zone, raw/video and players2/config_mp.cfg present, and the top level holding only files that
// stay where they are.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "core/game_folder.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A game folder in order with `files` ordinary files at its top level (none of them archives or
// videos), so that a repair lists and inspects everything but moves nothing.
void prepare_game_folder(const fs::path& game, int files) {
  fs::create_directories(game / "zone");
  fs::create_directories(game / "raw/video");
  zelvo::test::write_file(game / "players2/config_mp.cfg", zelvo::core::default_config_text());
  constexpr std::array<std::string_view, 6> extensions = {"dll", "exe", "dat", "txt", "json", "log"};
  for (int i = 0; i < files; ++i) {
    const auto name =
        fmt::format("file_{:04}.{}", i, extensions[static_cast<std::size_t>(i) % extensions.size()]);
    zelvo::test::write_file(game / name, "content");
  }
}

constexpr int top_level_files = 300;

// Prepared once in main(), before any timing; a repair leaves it as it is.
fs::path prepared_game;

void repair_in_order_game_folder(benchmark::State& state) {
  const zelvo::records::GameInstall install{prepared_game.string(), zelvo::records::InstallType::STEAM};
  for (auto _ : state) {
    zelvo::core::repair_game_folder(install);
  }
  state.SetItemsProcessed(state.iterations() * top_level_files);
}
BENCHMARK(repair_in_order_game_folder)->Unit(benchmark::kMicrosecond);

}  // namespace

// Each repair logs its configuration path to standard error; that goes to /dev/null while the
// benchmarks run, so that only the report is printed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  zelvo::test::TempDir scratch;
  prepared_game = scratch / "game";
  prepare_game_folder(prepared_game, top_level_files);

  zelvo::bench::Silenced silenced(STDERR_FILENO);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
