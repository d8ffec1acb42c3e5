// zelvo-manifest FOLDER [--additional PATH]...: writes the manifest of the mod in FOLDER to standard
// output, as a mirror publishes it at "/files.json": a JSON array with one array of five texts per
// regular file below FOLDER, in the launcher's field order (the path with "/" separators relative
// to FOLDER, the size, the BLAKE3 hash made by the launcher's own hashing, the file's UTC
// modification day, and "true" for each PATH given with --additional, else "false"), sorted by
// path. Links and other non-regular files are refused rather than published. Exits 1 with a
// message on standard error when a file cannot be read or a PATH given is not in FOLDER.
//
// zelvo-manifest --check FILE: reads FILE back as the launcher reads a mirror's manifest, both
// entry by entry as file records and by position as the file-by-file checks do; exits 0 when both
// accept every entry, else 1 naming the first entry refused.
//
// Exits 2 on a usage error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/hashing.hpp"
#include "core/manifest.hpp"
#include "core/manifest_document.hpp"

namespace {

namespace fs = std::filesystem;

int usage() {
  std::fputs("usage: zelvo-manifest FOLDER [--additional PATH]...\n       zelvo-manifest --check FILE\n",
             stderr);
  return 2;
}

// The reasons the launcher would refuse the manifest text, or none.
std::expected<void, std::string> check_manifest(std::string_view text) {
  if (auto records = zelvo::core::read_file_infos(text); !records) {
    return std::unexpected(records.error());
  }
  auto manifest = zelvo::core::Manifest::parse(text);
  if (!manifest) {
    return std::unexpected(manifest.error());
  }
  std::size_t number = 0;
  std::optional<std::string> refusal;
  manifest->for_each_entry([&](simdjson::dom::element element) {
    auto entry = zelvo::core::WalkEntry::from(element, ++number);
    if (!entry) {
      refusal = entry.error();
      return false;
    }
    for (std::size_t position = 0; position < 5; ++position) {
      if (auto field = entry->text(position); !field) {
        refusal = field.error();
        return false;
      }
    }
    return true;
  });
  if (refusal) {
    return std::unexpected(std::move(*refusal));
  }
  return {};
}

int check(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zelvo-manifest: %s cannot be read\n", file);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (auto checked = check_manifest(text.str()); !checked) {
    std::fprintf(stderr, "zelvo-manifest: %s: %s\n", file, checked.error().c_str());
    return 1;
  }
  return 0;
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

int run(int argc, char** argv) {
  if (argc < 2) {
    return usage();
  }
  if (std::string_view(argv[1]) == "--check") {
    return argc == 3 ? check(argv[2]) : usage();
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
  entries.reserve(files.size());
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
    manifest.push_back({path, std::to_string(fs::file_size(file)), *digest, modified_day(file),
                        additional.erase(path) > 0 ? "true" : "false"});
  }
  if (!additional.empty()) {
    std::fprintf(stderr, "zelvo-manifest: %s is not a file of %s\n", additional.begin()->c_str(),
                 folder.c_str());
    return 1;
  }
  std::puts(manifest.dump(1).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelvo-manifest: %s\n", error.what());
    return 1;
  }
}
