#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/endpoints.hpp"
#include "net/runtime.hpp"
#include "records/game_install.hpp"

namespace zelvo::core {

class Manifest;  // core/manifest_document.hpp

// Whether the mod in the game folder is outdated, and how many bytes an update would fetch. Holds
// the game folder as a check (hold_game_folder(), whose error is the answer: a game path that is
// not set or not absolute is refused before anything is touched) while it repairs the folder and
// while it compares, but not while it fetches. Repairs the folder, makes sure zelvo-mod.exe can be
// hashed (its error is the answer when it cannot: nothing is fetched then), fetches the region's
// manifest, and compares through the local manifest copy when one exists (bytes to fetch: the
// comparison's total), else walks the manifest (bytes to fetch: 0). A manifest that is no manifest
// (an error page, say) is an error on both roads, never an "up to date". Logs under
// zelvo_launcher::zelvo. Runs on the runtime; the folder work and hashing hold its worker, the
// requests and the local-copy test do not.
asio::awaitable<std::expected<std::pair<bool, std::uint64_t>, std::string>> check_is_zelvo_outdated(
    net::Runtime& runtime, const Endpoints& endpoints, records::GameInstall install, std::string region,
    bool additional);

// The walk without a local copy: true at the first entry whose local file differs (executables,
// paths ending in ".exe", by digest; other files by size; optional content passed over by size
// unless `additional`). Prints "!additional_content <flag>" for each entry it reads and its time
// on standard output. A failed fetch means no entries. Fails when an entry is not an array of
// texts at the positions it reads. The sizes of a batch of entries are asked for ahead of their
// turn, over several threads; what the walk prints, logs and answers is as if it read each entry
// in its turn and stopped at the first that decides.
std::expected<bool, std::string> expensive_function(std::string_view game_folder,
                                                    const std::expected<Manifest, std::string>& manifest,
                                                    bool additional);

}  // namespace zelvo::core
