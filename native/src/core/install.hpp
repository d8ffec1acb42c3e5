#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/endpoints.hpp"
#include "core/entry_path.hpp"
#include "core/progress.hpp"
#include "net/runtime.hpp"
#include "records/game_install.hpp"

// Installing and updating the mod: what the local manifest copy or a walk of the manifest finds
// missing or changed is downloaded into <game>/___zelvo-mod-temp/download-dir, verified against
// its BLAKE3 digest, and only then moved into the game folder. Logs under
// zelvo_launcher::zelvo::install; progress goes to the emitter (Downloading, one Extracting per
// file, Done at the end of a successful run).
namespace zelvo::core {

// One install run, holding the game folder for the whole run (hold_game_folder() for an install,
// whose error is the answer before anything is fetched or written: "another install is already
// working on this game folder" when another run, here or in another process, holds it). A failed
// run undoes nothing already moved in, deletes the temporary folder with the file it was
// downloading or rejected (whatever the failure, once it holds the folder), leaves the local
// manifest copy as it was, and sends no Done record. The local copy is written after Done,
// when the manifest text was fetched in this run. Runs on the runtime; the downloads, verification
// and moves hold its worker.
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

}  // namespace zelvo::core
