#include "core/install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "core/comparison.hpp"
#include "core/diagnostics.hpp"
#include "core/download.hpp"
#include "core/game_folder.hpp"
#include "core/hashing.hpp"
#include "core/manifest.hpp"
#include "core/manifest_document.hpp"
#include "core/path_text.hpp"
#include "core/walk_ahead.hpp"
#include "platform/file_paths.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "records/quoted.hpp"
#include "telemetry/log.hpp"
#include "text/ascii.hpp"

namespace zelvo::core {

namespace fs = std::filesystem;

namespace {

std::string error_text(const std::error_code& error) {
  return platform::os_error_text(error);
}

// Whether a manifest path names a Windows program (".exe" in any case), which the system runs
// through its handler for such programs.
bool names_program(std::string_view path) {
  constexpr std::string_view suffix = ".exe";
  return path.size() >= suffix.size() &&
         text::equals_ignoring_case(path.substr(path.size() - suffix.size()), suffix);
}

// A folder that is not a link: links are moved as one entry, never followed.
bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error) && !entry.is_symlink(error);
}

// One install run: its inputs, the values it holds, and its steps.
class InstallRun {
 public:
  InstallRun(const Endpoints& endpoints, ProgressEmitter& progress, std::string game_path,
             std::string_view region, const net::TimeLimits& time_limits)
      : progress_(progress),
        game_path_(std::move(game_path)),
        mirror_(endpoints.mirror_for(region)),
        temporary_(fmt::format("{}/{}", game_path_, temporary_folder_name)),
        download_(temporary_ + "/download-dir"),
        session_(time_limits) {}

  // Downloads, verifies and moves one file into the game folder.
  std::expected<void, std::string> fetch_file(std::string_view path, std::string_view expected_hash,
                                              std::optional<std::uint64_t> size) {
    if (auto refusal = entry_path_refusal(path)) {
      return std::unexpected(
          fmt::format("the manifest entry path {} {}", records::debug_quoted(path), *refusal));
    }
    if (auto cleared = clear_leftovers(); !cleared) {
      return cleared;
    }
    log::info(log::target::install, "Attempting to create temporary directory {}", temporary_);
    if (auto made = create_folder(download_); !made) {
      return made;
    }
    const auto folder_part = path.substr(0, path.rfind('/') + 1);
    log::info(log::target::install, "downloading path to {}/{}", download_, folder_part);
    if (auto made = create_folder(fmt::format("{}/{}", download_, folder_part)); !made) {
      return made;
    }
    const std::string target = fmt::format("{}/{}", download_, path);
    log::info(log::target::install, "Download path: {}", target);

    auto last_emission = std::chrono::steady_clock::now();
    auto file = platform::WritableFile::create(target);
    if (!file) {
      return std::unexpected(error_text(file.error()));
    }
    const std::string url = fmt::format("{}/data/{}", mirror_, url_path_escape(path));
    log::info(log::target::install, "Downloading from {}", url);
    DownloadProgress context{progress_, path, last_emission, remaining_ ? &*remaining_ : nullptr};
    if (auto downloaded = download_file(session_, url, *file, context); !downloaded) {
      discard(*file, target);
      return std::unexpected(downloaded.error());
    }

    auto digest = hash_file(target);
    if (!digest || *digest != expected_hash) {
      discard(*file, target);
      return std::unexpected(
          digest
              ? fmt::format("the download of {} does not match the manifest: its BLAKE3 digest is {}, the "
                            "manifest gives {}",
                            path, *digest, expected_hash)
              : fmt::format("the download of {} cannot be verified: {}", path, error_text(digest.error())));
    }

    // A program of the mod must start after it is moved in: the download carries no mode of its own.
    if (names_program(path)) {
      if (auto marked = file->mark_executable(); !marked) {
        discard(*file, target);
        return std::unexpected(error_text(marked.error()));
      }
    }

    if (remaining_ && size) {
      *remaining_ -= std::min(*remaining_, *size);
    }
    if (auto sent = progress_.emit({0, 0, records::InstallProgressState::Extracting,
                                    std::string(manifest_file_name(path)), remaining_.value_or(0)});
        !sent) {
      return sent;
    }
    log::info(log::target::install, "Installing ZELVO...");
    if (auto moved = move_downloads_into_game(); !moved) {
      return moved;
    }
    if (auto closed = file->close(); !closed) {
      return std::unexpected(error_text(closed.error()));
    }
    return {};
  }

  // Removes the temporary folder, sends Done and keeps the manifest text as the local copy.
  std::expected<void, std::string> finish(const std::optional<std::string>& manifest_text) {
    log::info(log::target::install, "Delete temporary directory");
    std::error_code error;
    fs::remove_all(platform::to_fs_path(temporary_), error);
    if (error) {
      return std::unexpected(error_text(error));
    }
    log::info(log::target::install, "Done installing zelvo!");
    if (auto sent = progress_.emit({0, 0, records::InstallProgressState::Done, "", 0}); !sent) {
      return sent;
    }
    if (manifest_text) {
      write_local_manifest(*manifest_text);
    }
    return {};
  }

  void count_remaining(std::uint64_t total) { remaining_ = total; }

  // After a failed run: nothing in the temporary folder was moved in, and the folder itself is no
  // part of the game folder, so it goes with what it holds. A folder that cannot be removed is
  // only logged: the run's own error is the answer, and the next run clears it before its first
  // download.
  void remove_temporary_after_failure() {
    std::error_code error;
    fs::remove_all(platform::to_fs_path(temporary_), error);
    if (error) {
      log::warn(log::target::install, "The temporary directory {} cannot be deleted: {}", temporary_,
                error_text(error));
    }
  }

 private:
  // What an earlier run left in the temporary folder was never verified, or was verified by a run
  // that then failed: it is cleared before this run's first download instead of being moved in.
  std::expected<void, std::string> clear_leftovers() {
    if (cleared_) {
      return {};
    }
    std::error_code error;
    fs::remove_all(platform::to_fs_path(temporary_), error);
    if (error) {
      return std::unexpected(error_text(error));
    }
    cleared_ = true;
    return {};
  }

  static std::expected<void, std::string> create_folder(const std::string& folder) {
    std::error_code error;
    fs::create_directories(platform::to_fs_path(folder), error);
    if (error) {
      return std::unexpected(error_text(error));
    }
    return {};
  }

  static void discard(platform::WritableFile& file, const std::string& target) {
    (void)file.close();
    std::error_code ignored;
    fs::remove(platform::to_fs_path(target), ignored);
  }

  // Moves every top-level entry of the download folder into the game folder.
  std::expected<void, std::string> move_downloads_into_game() {
    std::error_code error;
    fs::directory_iterator listing(platform::to_fs_path(download_), error);
    if (error) {
      return std::unexpected(error_text(error));
    }
    for (const auto& entry : listing) {
      const std::string name = entry.path().filename().string();
      const std::string target = fmt::format("{}/{}", game_path_, name);
      const std::string source = join_path_text(download_, name);
      log::info(log::target::install, "Installing {}", source);
      if (is_real_folder(entry)) {
        if (auto moved = move_dir_recursive(source, target); !moved) {
          return std::unexpected(error_text(moved.error()));
        }
      } else {
        fs::rename(entry.path(), platform::to_fs_path(target), error);
        if (error) {
          return std::unexpected(error_text(error));
        }
      }
    }
    return {};
  }

  ProgressEmitter& progress_;
  const std::string game_path_;
  const std::string mirror_;
  const std::string temporary_;
  const std::string download_;
  net::http::Session session_;  // one connection for all the run's files
  std::optional<std::uint64_t> remaining_;
  bool cleared_ = false;
};

// The walk without a local copy: fetches each entry whose local file differs from the manifest.
// The paths of all entries are checked together first; an entry that cannot be read is left for
// the walk to report in its turn.
std::expected<void, std::string> walk_and_fetch(InstallRun& run, std::string_view game_path,
                                                const Manifest& manifest, bool additional) {
  CaseFoldedPaths paths;
  std::optional<std::string> failure;
  std::size_t counted = 0;
  manifest.for_each_entry([&](simdjson::dom::element value) {
    auto entry = WalkEntry::from(value, ++counted);
    if (!entry) {
      return false;
    }
    auto path = entry->text(0);
    if (!path) {
      return false;
    }
    failure = paths.add(*path);
    return !failure;
  });
  if (failure) {
    return std::unexpected(std::move(*failure));
  }
  PrintedLines lines;
  std::string local_path;
  WalkAhead walk(game_path, additional, [&](const WalkItem& item) {
    lines.add(additional
                  ? (item.optional ? "!additional_content true true" : "!additional_content true false")
                  : (item.optional ? "!additional_content false true" : "!additional_content false false"));
    std::string hashed;
    if (item.executable) {
      lines.flush();
      hashed = local_file_hash(join_local_path(local_path, game_path, item.path));
    } else if (item.skipped) {
      log::info(log::target::install, "[DL] Skipping additional content {}", item.path);
      return true;
    }
    if (!item.compared) {
      failure = item.compared.error();
      return false;
    }
    const std::string& local_value = item.executable ? hashed : item.local_size;
    const bool differs = local_value != *item.compared;
    log::info(log::target::install, "{} {} {} {}", item.path, local_value, *item.compared, differs);
    if (!differs) {
      return true;
    }
    const auto& expected_hash = item.executable ? item.compared : item.digest;
    if (!expected_hash) {
      failure = expected_hash.error();
      return false;
    }
    lines.flush();
    auto fetched = run.fetch_file(item.path, *expected_hash, std::nullopt);
    walk.folder_changed();
    if (!fetched) {
      failure = std::move(fetched.error());
      return false;
    }
    return true;
  });
  manifest.for_each_entry([&walk](simdjson::dom::element value) { return walk.gather(value); });
  if (auto unreadable = walk.finish()) {
    failure = std::move(unreadable);
  }
  if (failure) {
    return std::unexpected(std::move(*failure));
  }
  return {};
}

// fetch_and_install_files() once it holds the game folder.
asio::awaitable<std::expected<void, std::string>> install_held_folder(
    net::Runtime& runtime, const Endpoints& endpoints, InstallRun& run, const std::string& game_path,
    const std::string& region, bool additional) {
  auto manifest = co_await fetch_manifest(runtime, endpoints, region);
  auto manifest_text = co_await fetch_manifest_text(runtime, endpoints, region);

  if (co_await local_manifest_exists(runtime)) {
    // Without the text there is nothing to compare with: say why it is missing.
    if (!manifest_text) {
      co_return std::unexpected(manifest_text.error());
    }
    auto fetch = check_and_download_files(game_path, *manifest_text, additional);
    if (!fetch) {
      co_return std::unexpected(fetch.error());
    }
    CaseFoldedPaths paths;
    std::optional<std::string> refusal;
    (void)for_each_file_info(*manifest_text, [&](const FileInfoView& entry) {
      if (!refusal) {
        refusal = paths.add(entry.path);
      }
    });
    if (refusal) {
      co_return std::unexpected(std::move(*refusal));
    }
    log::info(log::target::install, "files_to_download {} size: {}", fmt_file_infos(fetch->files),
              fetch->total);
    run.count_remaining(fetch->total);
    for (std::size_t i = 0; i < fetch->files.size(); ++i) {
      const FileInfo& file = fetch->files[i];
      if (auto fetched = run.fetch_file(file.path, file.blake3_hash, fetch->sizes[i]); !fetched) {
        co_return fetched;
      }
    }
  } else {
    // A manifest that could not be fetched or read has no entries to walk, and finishing without
    // any would report an install that never happened: say why instead.
    if (!manifest) {
      co_return std::unexpected(fmt::format("the fetched manifest is not readable: {}", manifest.error()));
    }
    if (auto walked = walk_and_fetch(run, game_path, *manifest, additional); !walked) {
      co_return walked;
    }
  }
  co_return run.finish(manifest_text ? std::optional<std::string>(std::move(*manifest_text)) : std::nullopt);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> fetch_and_install_files(
    net::Runtime& runtime, const Endpoints& endpoints, ProgressEmitter& progress,
    records::GameInstall install, std::string region, bool additional) {
  const std::string game_path = install.game_path;
  const auto held = hold_game_folder(game_path, GameFolderUse::install);
  if (!held) {
    co_return std::unexpected(held.error());
  }
  // Files may be large: the connect limit and the low-speed floor bound them, not their length.
  InstallRun run(endpoints, progress, game_path, region, runtime.http_limits().time_limits());
  auto installed = co_await install_held_folder(runtime, endpoints, run, game_path, region, additional);
  if (!installed) {
    run.remove_temporary_after_failure();
  }
  co_return installed;
}

asio::awaitable<std::expected<bool, std::string>> install_zelvo_wrapper(net::Runtime& runtime,
                                                                        const Endpoints& endpoints,
                                                                        ProgressEmitter& progress,
                                                                        records::GameInstall install,
                                                                        std::string region, bool additional) {
  log::info(log::target::install, "Running zelvo-mod install");
  log::info(log::target::install, "Install path \"{}\"", install.game_path);
  const std::string lowered = text::ascii_lower(install.game_path);
  auto installed = co_await fetch_and_install_files(runtime, endpoints, progress, std::move(install),
                                                    std::move(region), additional);
  if (installed) {
    co_return true;
  }
  if (lowered.find("c:\\program files\\") != std::string::npos) {
    co_return std::unexpected(std::string(
        "Cannot install to C install path, please move your MWR to a different install location."));
  }
  co_return std::unexpected(installed.error());
}

asio::awaitable<std::expected<bool, std::string>> update_zelvo(net::Runtime& runtime,
                                                               const Endpoints& endpoints,
                                                               ProgressEmitter& progress,
                                                               records::GameInstall install,
                                                               std::string region, bool additional) {
  log::info(log::target::install, "Updating ZELVO");
  co_return co_await install_zelvo_wrapper(runtime, endpoints, progress, std::move(install),
                                           std::move(region), additional);
}

std::expected<void, std::error_code> move_dir_recursive(std::string_view source, std::string_view target) {
  std::error_code error;
  fs::create_directories(platform::to_fs_path(target), error);
  if (error) {
    return std::unexpected(error);
  }
  fs::directory_iterator listing(platform::to_fs_path(source), error);
  if (error) {
    return std::unexpected(error);
  }
  for (auto entry = fs::begin(listing); entry != fs::end(listing); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    const std::string source_path = join_path_text(source, name);
    const std::string target_path = join_path_text(target, name);
    if (is_real_folder(*entry)) {
      if (auto moved = move_dir_recursive(source_path, target_path); !moved) {
        return moved;
      }
      fs::remove(entry->path(), error);
    } else {
      fs::rename(entry->path(), platform::to_fs_path(target_path), error);
    }
    if (error) {
      return std::unexpected(error);
    }
  }
  if (error) {
    return std::unexpected(error);
  }
  return {};
}

}  // namespace zelvo::core
