// zelvo-manifest FOLDER [--additional PATH]...: writes the manifest of the mod in FOLDER to standard
// output, as a mirror publishes it at "/files.json": a JSON array with one object per regular file
// below FOLDER ("path" with "/" separators relative to FOLDER, "size", "blake3_hash" made by the
// launcher's own hashing, "modified_date" as the file's UTC modification day, "additional_content"
// "true" for each PATH given with --additional, else "false"), sorted by path. Links and other
// non-regular files are refused rather than published. Exits 1 with a message on standard error
// when a file cannot be read or a PATH given is not in FOLDER; 2 on a usage error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/hashing.hpp"

namespace {

namespace fs = std::filesystem;

int usage() {
  std::fputs("usage: zelvo-manifest FOLDER [--additional PATH]...\n", stderr);
  return 2;
}

std::string modified_day(const fs::path& file) {
  std::error_code error;
  const auto written = fs::last_write_time(file, error);
  if (error) {
    return "";
  }
  const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
  return fmt::format("{:%Y-%m-%d}", seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return usage();
  }
  const fs::path folder = argv[1];
  std::set<std::string> additional;
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--additional" || i + 1 == argc) {
      return usage();
    }
    additional.insert(argv[++i]);
  }

  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      continue;
    }
    if (!it->is_regular_file(error) || it->is_symlink(error)) {
      std::fprintf(stderr, "zelvo-manifest: %s is not a regular file\n", it->path().c_str());
      return 1;
    }
    files.push_back(it->path());
  }
  if (error) {
    std::fprintf(stderr, "zelvo-manifest: %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }

  auto manifest = nlohmann::ordered_json::array();
  std::vector<std::pair<std::string, fs::path>> entries;
  for (const auto& file : files) {
    entries.emplace_back(file.lexically_relative(folder).generic_string(), file);
  }
  std::ranges::sort(entries);
  for (const auto& [path, file] : entries) {
    auto digest = zelvo::core::hash_file(file.string());
    if (!digest) {
      std::fprintf(stderr, "zelvo-manifest: %s: %s\n", file.c_str(), digest.error().message().c_str());
      return 1;
    }
    manifest.push_back({{"path", path},
                        {"size", std::to_string(fs::file_size(file))},
                        {"blake3_hash", *digest},
                        {"modified_date", modified_day(file)},
                        {"additional_content", additional.erase(path) > 0 ? "true" : "false"}});
  }
  if (!additional.empty()) {
    std::fprintf(stderr, "zelvo-manifest: %s is not a file of %s\n", additional.begin()->c_str(), folder.c_str());
    return 1;
  }
  std::puts(manifest.dump(1).c_str());
  return 0;
}
