#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "core/endpoints.hpp"
#include "core/progress.hpp"
#include "net/runtime.hpp"
#include "records/game_install.hpp"

// Installing and updating the mod: what the local manifest copy or a walk of the manifest finds
// missing or changed is downloaded into <game>/___zelvo-mod-temp/download-dir, verified against
// its BLAKE3 digest, and only then moved into the game folder. Logs under
// zelvo_launcher::zelvo::install; progress goes to the emitter (Downloading, one Extracting per
// file, Done at the end of a successful run).
namespace zelvo::core {

// One install run. A game path that validate_game_folder_path() refuses is refused before
// anything is fetched or written. A failed run undoes nothing already moved in, deletes the file it was
// downloading or rejected, leaves the local manifest copy as it was, and sends no Done record.
// The local copy is written after Done, when the manifest text was fetched in this run.
// Runs on the runtime; the downloads, verification and moves hold its worker.
asio::awaitable<std::expected<void, std::string>> fetch_and_install_files(
    net::Runtime& runtime, const Endpoints& endpoints, ProgressEmitter& progress,
    records::GameInstall install, std::string region, bool additional);

// fetch_and_install_files() answering true, or its error text; for a game folder below
// C:\Program Files\ the error is "Cannot install to C install path, please move your MWR to a
// different install location.".
asio::awaitable<std::expected<bool, std::string>> install_zelvo_wrapper(net::Runtime& runtime,
                                                                        const Endpoints& endpoints,
                                                                        ProgressEmitter& progress,
                                                                        records::GameInstall install,
                                                                        std::string region, bool additional);

// install_zelvo_wrapper(), after the log line "Updating ZELVO".
asio::awaitable<std::expected<bool, std::string>> update_zelvo(net::Runtime& runtime,
                                                               const Endpoints& endpoints,
                                                               ProgressEmitter& progress,
                                                               records::GameInstall install,
                                                               std::string region, bool additional);

// Moves everything inside `source` into `target` (created with its parents when missing):
// folders are merged at every depth and removed once emptied, files and links replace files of
// the same name. The source folder itself stays. Ends at the first file-system error.
std::expected<void, std::error_code> move_dir_recursive(std::string_view source, std::string_view target);

// Whether a manifest entry path stays below the folder it is joined to: it begins with neither
// "/" nor "\", holds no ":", and no segment (split on "/" and "\") is "..".
bool is_contained_entry_path(std::string_view path);

// A manifest path as a URL path: "/" and the characters a URL path carries as they are stay;
// every other byte is percent-encoded ("a b#1.ff" gives "a%20b%231.ff").
std::string url_path_escape(std::string_view path);

}  // namespace zelvo::core
