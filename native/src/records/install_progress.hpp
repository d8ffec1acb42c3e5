#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::records {

enum class InstallProgressState : std::uint8_t { Downloading = 0, Extracting = 1, Done = 2 };

// The states in order of their values; also the front end's type (bindings/InstallProgressState.ts).
inline constexpr std::array<InstallProgressState, 3> install_progress_states{
    InstallProgressState::Downloading, InstallProgressState::Extracting, InstallProgressState::Done};

// The payload of the "zelvo-install-download-progress" event.
struct InstallProgress {
  std::uint64_t current_downloaded = 0;  // bytes of the current file written so far
  std::uint64_t total_size = 0;          // the current file's announced length, 0 if none
  InstallProgressState state = InstallProgressState::Downloading;
  std::string file;                        // last "/"-separated segment of the manifest path
  std::uint64_t total_size_remaining = 0;  // bytes still to fetch, 0 where not counted

  bool operator==(const InstallProgress&) const = default;
};

// One field of InstallProgress as it crosses to the front end: its JSON key and its type there.
struct InstallProgressField {
  std::string_view name;
  std::string_view front_end_type;  // TypeScript; the 64-bit counts are big integers
};

// The fields in declaration order, which is the order of the JSON text and of the front end's type
// (bindings/InstallProgress.ts, generated from this table at build time).
inline constexpr std::array<InstallProgressField, 5> install_progress_fields{{
    {"current_downloaded", "bigint"},
    {"total_size", "bigint"},
    {"state", "InstallProgressState"},
    {"file", "string"},
    {"total_size_remaining", "bigint"},
}};

std::string_view fmt_install_progress_state(InstallProgressState state);

// Compact JSON, keys in declaration order:
// {"current_downloaded":2048,"total_size":10240,"state":"Downloading","file":"a","total_size_remaining":0}
std::string serialize_install_progress(const InstallProgress& progress);

}  // namespace zelvo::records
