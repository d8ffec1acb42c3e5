// generate-bindings OUT_DIR [--check]: writes the front end's types of the records that the native
// side sends it (InstallProgress.ts, InstallProgressState.ts) into OUT_DIR, from the records'
// own field tables. With --check it writes nothing and fails when the files there differ.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "records/install_progress.hpp"

namespace {

using namespace zelvo::records;

constexpr std::string_view header =
    "// Generated from the launcher's native record at build time (native/tools/generate_bindings.cpp).\n"
    "// Do not edit: change the record and rebuild.\n\n";

std::map<std::string, std::string> bindings() {
  std::string state = std::string(header) + "export type InstallProgressState =";
  for (std::size_t i = 0; i < install_progress_states.size(); ++i) {
    state +=
        fmt::format("{} \"{}\"", i == 0 ? "" : " |", fmt_install_progress_state(install_progress_states[i]));
  }
  state += ";\n";

  std::string progress = std::string(header) +
                         "import type { InstallProgressState } from \"./InstallProgressState\";\n\n"
                         "export type InstallProgress = {\n";
  for (const auto& field : install_progress_fields) {
    progress += fmt::format("  {}: {};\n", field.name, field.front_end_type);
  }
  progress += "};\n";
  return {{"InstallProgressState.ts", state}, {"InstallProgress.ts", progress}};
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--check")) {
    std::fprintf(stderr, "usage: %s OUT_DIR [--check]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const bool check = argc == 3;
  int status = 0;
  for (const auto& [name, content] : bindings()) {
    const auto file = folder / name;
    if (read(file) == content) {
      continue;
    }
    if (check) {
      std::fprintf(stderr, "%s is not what the native record generates; rebuild to update it\n",
                   file.c_str());
      status = 1;
      continue;
    }
    std::filesystem::create_directories(folder);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  }
  return status;
}
