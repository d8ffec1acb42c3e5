#include "core/outdated.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "core/comparison.hpp"
#include "core/diagnostics.hpp"
#include "core/game_folder.hpp"
#include "core/hashing.hpp"
#include "core/manifest_document.hpp"
#include "core/walk_ahead.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

std::expected<bool, std::string> expensive_function(std::string_view game_folder,
                                                    const std::expected<Manifest, std::string>& manifest,
                                                    bool additional) {
  const auto start = std::chrono::steady_clock::now();
  bool outdated = false;
  if (manifest) {
    PrintedLines lines;
    std::optional<std::string> failure;
    std::string local_path;
    WalkAhead walk(game_folder, additional, [&](const WalkItem& item) {
      lines.add(item.optional ? "!additional_content true" : "!additional_content false");
      std::string hashed;
      if (item.executable) {
        lines.flush();
        log::info(log::target::zelvo, "using hash to compare exe!");
        hashed = local_file_hash(join_local_path(local_path, game_folder, item.path));
      } else if (item.skipped) {
        log::info(log::target::zelvo, "Skipping additional content {}", item.path);
        return true;
      }
      if (!item.compared) {
        failure = item.compared.error();
        return false;
      }
      outdated = (item.executable ? hashed : item.local_size) != *item.compared;
      return !outdated;
    });
    manifest->for_each_entry([&walk](simdjson::dom::element value) { return walk.gather(value); });
    if (auto unreadable = walk.finish()) {
      failure = std::move(unreadable);
    }
    if (failure) {
      return std::unexpected(std::move(*failure));
    }
    lines.flush();
  }
  print_line(fmt::format("Time elapsed in expensive_function() is: {}",
                         format_elapsed(std::chrono::steady_clock::now() - start)));
  return outdated;
}

asio::awaitable<std::expected<std::pair<bool, std::uint64_t>, std::string>> check_is_zelvo_outdated(
    net::Runtime& runtime, const Endpoints& endpoints, records::GameInstall install, std::string region,
    bool additional) {
  log::info(log::target::zelvo, "additional_content {}", additional);
  // The folder is held only while it is worked on here, not while the mirror is asked: a slow
  // mirror must not keep an install out.
  {
    auto held = hold_game_folder(install.game_path, GameFolderUse::check);
    if (!held) {
      log::warn(log::target::zelvo, "{}", held.error());
      co_return std::unexpected(held.error());
    }
    repair_game_folder(install);

    if (auto version = get_zelvo_version_number(install); !version) {
      log::warn(log::target::zelvo, "{}", version.error());
      co_return std::unexpected(version.error());
    }
  }

  // The manifest is asked for twice; what decides is whether a local copy exists. The comparison
  // reads the second answer entry by entry, and the walk the first: the answer not read is let go
  // as it arrives, so that no more than one manifest is held at a time.
  const bool has_local_copy = co_await local_manifest_exists(runtime);
  std::expected<std::string, std::string> manifest_text = std::unexpected(std::string());
  std::expected<Manifest, std::string> manifest = std::unexpected(std::string());
  if (has_local_copy) {
    (void)co_await ask_for_manifest(runtime, endpoints, region);
    manifest_text = co_await fetch_manifest_text(runtime, endpoints, region);
    if (!manifest_text) {
      co_return std::unexpected(manifest_text.error());
    }
  } else {
    manifest = co_await fetch_manifest(runtime, endpoints, region);
    if (auto asked = co_await ask_for_manifest(runtime, endpoints, region); !asked) {
      co_return std::unexpected(asked.error());
    }
    // A manifest that could not be fetched or read has no entries to walk, and walking none
    // would report the mod as up to date: say why instead.
    if (!manifest) {
      co_return std::unexpected(fmt::format("the fetched manifest is not readable: {}", manifest.error()));
    }
  }

  // An install that started meanwhile would be compared half-way through; the folder is not held
  // while the mirror is asked, so that a slow mirror keeps no install out.
  auto held = hold_game_folder(install.game_path, GameFolderUse::check);
  if (!held) {
    log::warn(log::target::zelvo, "{}", held.error());
    co_return std::unexpected(held.error());
  }
  bool outdated = false;
  std::uint64_t bytes_to_fetch = 0;
  if (has_local_copy) {
    auto fetch = check_and_download_files(install.game_path, *manifest_text, additional);
    if (!fetch) {
      co_return std::unexpected(fetch.error());
    }
    outdated = fetch->total != 0;
    bytes_to_fetch = fetch->total;
  } else {
    auto walked = expensive_function(install.game_path, manifest, additional);
    if (!walked) {
      co_return std::unexpected(walked.error());
    }
    outdated = *walked;
  }
  log::info(log::target::zelvo, "outdated? {}", outdated);
  co_return std::pair{outdated, bytes_to_fetch};
}

}  // namespace zelvo::core
