// The cost of repairing a game folder that is already in order, which is what every launch meets:
// zone, raw/video and players2/config_mp.cfg present, and the top level holding only files that
// stay where they are.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/game_folder.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code error;
    auto pattern = (fs::temp_directory_path(error) / "zelvo-repair-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~ScratchFolder() {
    std::error_code error;
    if (!path_.empty()) {
      fs::remove_all(path_, error);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool write(const fs::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// A game folder in order with `files` ordinary files at its top level (none of them archives or
// videos), so that a repair lists and inspects everything but moves nothing.
bool prepare_game_folder(const fs::path& game, int files) {
  std::error_code error;
  fs::create_directories(game / "zone", error);
  fs::create_directories(game / "raw/video", error);
  fs::create_directories(game / "players2", error);
  if (error || !write(game / "players2/config_mp.cfg", zelvo::core::default_config_text())) {
    return false;
  }
  constexpr std::array<std::string_view, 6> extensions = {"dll", "exe", "dat", "txt", "json", "log"};
  for (int i = 0; i < files; ++i) {
    const auto name =
        fmt::format("file_{:04}.{}", i, extensions[static_cast<std::size_t>(i) % extensions.size()]);
    if (!write(game / name, "content")) {
      return false;
    }
  }
  return true;
}

constexpr int top_level_files = 300;

// Prepared once in main(), before any timing; a repair leaves it as it is.
fs::path prepared_game;

void repair_in_order_game_folder(benchmark::State& state) {
  if (prepared_game.empty()) {
    state.SkipWithError("could not prepare the game folder");
    return;
  }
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
  ScratchFolder scratch;
  if (!scratch.path().empty() && prepare_game_folder(scratch.path() / "game", top_level_files)) {
    prepared_game = scratch.path() / "game";
  }

  std::fflush(stderr);
  const int saved_stderr = ::dup(STDERR_FILENO);
  const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device >= 0) {
    ::dup2(null_device, STDERR_FILENO);
    ::close(null_device);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::fflush(stderr);
  if (saved_stderr >= 0) {
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
  }
  return 0;
}
