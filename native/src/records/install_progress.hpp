#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::records {

enum class InstallProgressState : std::uint8_t { Downloading = 0, Extracting = 1, Done = 2 };

// The payload of the "zelvo-install-download-progress" event.
struct InstallProgress {
  std::uint64_t current_downloaded = 0;  // bytes of the current file written so far
  std::uint64_t total_size = 0;          // the current file's announced length, 0 if none
  InstallProgressState state = InstallProgressState::Downloading;
  std::string file;                        // last "/"-separated segment of the manifest path
  std::uint64_t total_size_remaining = 0;  // bytes still to fetch, 0 where not counted

  bool operator==(const InstallProgress&) const = default;
};

std::string_view fmt_install_progress_state(InstallProgressState state);

// Compact JSON, keys in declaration order:
// {"current_downloaded":2048,"total_size":10240,"state":"Downloading","file":"a","total_size_remaining":0}
std::string serialize_install_progress(const InstallProgress& progress);

}  // namespace zelvo::records
