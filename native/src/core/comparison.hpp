#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest.hpp"

namespace zelvo::core {

// The manifest entries to fetch into a game folder, in manifest order, and the sum of their sizes.
struct FetchList {
  std::vector<FileInfo> files;
  std::vector<std::uint64_t> sizes;  // each file's size, read from its `size`
  std::uint64_t total = 0;
};

// Decides what to fetch while a local manifest copy exists, trusting the copy for the content of
// every file but the mod's executable: an entry is fetched when the copy lacks its path, when its
// digest changed (optional content only when `additional`), when its file is missing from the
// game folder (optional content only when `additional`), or, for a path ending in zelvo-mod.exe,
// when the executable at the top of the game folder does not hash to the entry's digest.
// Logs each decision (info, zelvo_launcher::utils) and prints its time on standard output.
// Blocks the calling thread. Fails, with a text that says why, when the local copy cannot be
// read, is not a regular file (a folder or a pipe there is no copy) or is not UTF-8, when either
// text is no manifest, or when the size of an entry to fetch is not an unsigned 64-bit decimal;
// nothing is logged or fetched before both texts read whole as manifests. Both texts are read
// entry by entry: beyond `manifest_text` and the entries to fetch, memory holds the local copy's
// paths and digests (a 64-digit upper-case digest in its 32 bytes), with some 30 bytes of table
// and record header for each entry, and a byte for each fetched entry. Whether files stand in the
// game folder is asked a batch of entries at a time, over several threads.
std::expected<FetchList, std::string> check_and_download_files(const std::string& game_folder,
                                                               std::string_view manifest_text,
                                                               bool additional);

}  // namespace zelvo::core
