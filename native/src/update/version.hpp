#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::update {

// A semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// optional build metadata after "+".
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers, empty for a release
  std::string build;                     // kept for the log; never ordered

  // Precedence as semantic versioning defines it: the three numbers, then a release above any of
  // its pre-releases, then the pre-release identifiers one by one (numeric ones by value and below
  // alphanumeric ones, which compare by ASCII; a longer list wins a tie). Build metadata is
  // ignored, so two versions that differ only in it are equivalent.
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Reads `text` as a semantic version; none when it is not one: numbers and numeric pre-release
// identifiers without leading zeros, identifiers of [0-9A-Za-z-] that are not empty, numbers that
// fit 64 bits, nothing before or after.
std::optional<Version> parse_version(std::string_view text);

}  // namespace zelvo::update
