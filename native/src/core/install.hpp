#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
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

// The folder below the game folder that an install downloads into and deletes when it ends.
inline constexpr std::string_view temporary_folder_name = "___zelvo-mod-temp";

// Why an install refuses a manifest entry path, or none when it may install the entry. Segments
// are split on "/" and "\". Refused: a path holding a NUL byte ("holds a NUL byte": cut short
// there, it names another file); one that begins with "/" or "\", holds ":", or has a ".."
// segment ("would leave the download folder"); one whose first segment other than "." is
// the temporary folder's name, compared as Windows compares names (letters in either case,
// trailing dots and spaces ignored), since the install deletes that folder with what it holds
// ("lies in the download folder ___zelvo-mod-temp, which the install deletes"); and, as the mod
// runs on Windows, one with a segment that Windows opens as a device (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9 and COM or LPT with a superscript 1, 2 or 3, in either case, with or without
// an extension: "names a Windows device") or one with a segment other than "." or ".." that ends
// in a dot or a space, which Windows drops from the name ("has a name ending in a dot or a space,
// which Windows drops"). Each entry is checked before it is downloaded. Besides, before anything
// is fetched, an install refuses a manifest with two paths that differ only in the case of ASCII
// letters, one file on Windows ("the manifest entry path <path> differs only in case from
// <earlier path>"); two spellings of one path, such as "a/b" and "a\b", are one file here too
// and pass.
std::optional<std::string_view> entry_path_refusal(std::string_view path);

// A manifest path as a URL path: "/" and the characters a URL path carries as they are stay;
// every other byte is percent-encoded ("a b#1.ff" gives "a%20b%231.ff").
std::string url_path_escape(std::string_view path);

}  // namespace zelvo::core
