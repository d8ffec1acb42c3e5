// The KeyValues reader on texts as large as the Steam reader accepts (16 MiB), made of the
// smallest keys there are, against a text of the size Steam writes: the time per byte, and the
// memory the document allocates for each byte of text ("bytes_per_text_byte"), which stays below 8
// whatever the shape.
//
// zelvo_vdf_bench [--vdf_bytes=N] [benchmark options]   N: the size of the large texts

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/vdf.hpp"

namespace {

std::size_t text_bytes = 16 * 1024 * 1024;

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

// A libraryfolders.vdf whose one block is filled up to `bytes` with copies of `unit`.
std::string library_list_of(std::string_view unit, std::size_t bytes) {
  std::string text = "\"libraryfolders\"{";
  const std::size_t room = bytes > text.size() + 1 ? bytes - text.size() - 1 : 0;
  text += repeated(unit, room / unit.size());
  text += '}';
  return text;
}

// Two libraries as a current client writes them.
std::string ordinary_library_list() {
  std::string text = "\"libraryfolders\"\n{\n";
  for (int i = 0; i < 2; ++i) {
    text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"/home/player/.local/share/Steam\"\n";
    text +=
        "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"8412469874216473517\"\n\t\t\"totalsize\"\t\t\"0\"\n";
    text +=
        "\t\t\"apps\"\n\t\t{\n\t\t\t\"393100\"\t\t\"25542315346\"\n\t\t\t\"228980\"\t\t\"389137551\"\n\t\t}"
        "\n\t}\n";
  }
  return text + "}\n";
}

void parse(benchmark::State& state, const std::string& text) {
  std::size_t allocated = 0;
  for (auto _ : state) {
    auto document = zelvo::platform::parse_vdf(text);
    if (!document) {
      state.SkipWithError("the text was refused");
      break;
    }
    allocated = document->allocated_bytes();
    benchmark::DoNotOptimize(allocated);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes_per_text_byte"] = static_cast<double>(allocated) / static_cast<double>(text.size());
}

}  // namespace

int main(int argc, char** argv) {
  // --vdf_bytes is ours; the rest is Google Benchmark's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--vdf_bytes=")) {
      text_bytes = std::strtoull(argv[i] + 12, nullptr, 10);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  const std::string empty_blocks = library_list_of("a{}", text_bytes);
  const std::string nested_blocks = library_list_of(repeated("a{", 63) + repeated("}", 63), text_bytes);
  const std::string empty_leaves = library_list_of("a\"\"", text_bytes);
  const std::string ordinary = ordinary_library_list();
  benchmark::RegisterBenchmark("parse_vdf/empty_blocks", parse, empty_blocks)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parse_vdf/nested_blocks", parse, nested_blocks)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parse_vdf/empty_leaves", parse, empty_leaves)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parse_vdf/ordinary_library_list", parse, ordinary);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
