#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::update {

// What unpack_zip() wrote.
struct Unpacked {
  std::vector<std::filesystem::path> files;  // in the archive's order
  // The first file whose entry carries an execute permission: the installer program.
  std::optional<std::filesystem::path> program;
};

// Unpacks the ZIP archive `archive` (entries stored, deflated, bzip2 or zstd) into `destination`,
// an existing folder that should be empty. Only folders and regular files are written, each under
// `destination`: the whole archive is refused, partway through, for an entry whose name is
// absolute (a leading "/" or "\", or a drive letter), holds a ".." component ("\" counts as a
// separator too), or is empty, for an entry whose name repeats an earlier entry's (names compared
// as the folder components they give, in their letters' case: "./a" repeats "a", "A" does not; a
// second entry would replace what the first wrote, a program by a plain file, say), and for a
// link, a hard link, a device, a pipe, a socket or an encrypted entry. Files are written with the
// permissions rw-r--r--, or rwxr-xr-x when their entry carries any execute permission. On failure
// what was written stays, and none of it is to be used: the caller removes `destination`. Blocks
// the calling thread.
std::expected<Unpacked, std::string> unpack_zip(const std::filesystem::path& archive,
                                                const std::filesystem::path& destination);

}  // namespace zelvo::update
