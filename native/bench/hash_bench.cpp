// Throughput of hash_file on one file that sits in the page cache, in bytes per second.
//
// The file is either made here, of pseudo-random bytes, in a temporary folder removed at exit:
//   --hash_bytes=N            its size (else ZELVO_HASH_BENCH_BYTES, else 8 MiB)
// or an existing one, left as it is:
//   --hash_file=PATH
// Every other argument is Google Benchmark's. hash_file logs one line per call to standard error.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashing.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::uintmax_t default_bytes = 8u << 20;

struct Options {
  std::uintmax_t bytes = default_bytes;
  std::optional<std::filesystem::path> file;
};

std::uintmax_t parse_bytes(std::string_view text) {
  std::size_t used = 0;
  const std::string copy(text);
  const bool digits_first = !copy.empty() && copy[0] >= '0' && copy[0] <= '9';
  const unsigned long long value = digits_first ? std::stoull(copy, &used) : 0;
  if (!digits_first || used != copy.size()) {
    throw std::invalid_argument(fmt::format("not a byte count: {}", text));
  }
  return value;
}

// Takes this program's own arguments out of argv, leaving Google Benchmark's and unknown ones.
Options take_options(int& argc, char** argv) {
  Options options;
  if (const char* env = std::getenv("ZELVO_HASH_BENCH_BYTES"); env != nullptr && *env != '\0') {
    options.bytes = parse_bytes(env);
  }
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--hash_bytes=")) {
      options.bytes = parse_bytes(argument.substr(argument.find('=') + 1));
    } else if (argument.starts_with("--hash_file=")) {
      options.file = std::filesystem::path(argument.substr(argument.find('=') + 1));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return options;
}

// A file of random bytes in a temporary folder, removed with it.
class ScratchFile {
 public:
  explicit ScratchFile(std::uintmax_t bytes) : file_(folder_ / "data.bin") {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(0x5eed);
    std::vector<std::uint64_t> chunk(1u << 17);
    for (std::uintmax_t left = bytes; left > 0;) {
      for (auto& word : chunk) {
        word = random();
      }
      const auto size = std::min<std::uintmax_t>(left, chunk.size() * sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(size));
      left -= size;
    }
    if (!out.flush()) {
      throw std::runtime_error(fmt::format("cannot write {}", file_.string()));
    }
  }

  const std::filesystem::path& path() const { return file_; }

 private:
  zelvo::test::TempDir folder_;
  std::filesystem::path file_;
};

void hash_whole_file(benchmark::State& state, const std::string& path, std::uintmax_t bytes) {
  for (auto _ : state) {
    auto digest = zelvo::core::hash_file(path);
    if (!digest) {
      state.SkipWithError(digest.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Options options;
  try {
    options = take_options(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }

  std::optional<ScratchFile> scratch;
  if (!options.file) {
    scratch.emplace(options.bytes);
    options.file = scratch->path();
  }
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(*options.file, error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", options.file->c_str(), error.message().c_str());
    return 1;
  }

  // One untimed pass brings the whole file into the page cache, so that the timed passes
  // measure reading from memory and hashing, not the disk.
  const std::string path = options.file->string();
  if (auto warm = zelvo::core::hash_file(path); !warm) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), warm.error().message().c_str());
    return 1;
  }

  benchmark::RegisterBenchmark(fmt::format("hash_file/{}", bytes).c_str(), hash_whole_file, path, bytes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
