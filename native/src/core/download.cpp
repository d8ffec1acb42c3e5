#include "core/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "net/content_length.hpp"
#include "net/download.hpp"
#include "records/install_progress.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {

// The body is accounted in steps of this size, so a record never lags far behind the bytes
// written even when the session hands over chunks of half a megabyte.
constexpr std::size_t progress_step = 1024;
constexpr auto progress_interval = std::chrono::milliseconds(100);

std::optional<std::string> status_error(long status, const std::string& url) {
  if (status < 400) {
    return std::nullopt;
  }
  const auto kind = status < 500 ? "client" : "server";
  return fmt::format("HTTP status {} error ({}) for url ({})", kind, status, url);
}

}  // namespace

std::string_view manifest_file_name(std::string_view manifest_path) {
  const auto slash = manifest_path.rfind('/');
  return slash == std::string_view::npos ? manifest_path : manifest_path.substr(slash + 1);
}

std::expected<std::uint64_t, std::string> download_file(net::http::Session& session, const std::string& url,
                                                        platform::WritableFile& file,
                                                        DownloadProgress& progress) {
  std::uint64_t total_size = 0;
  std::uint64_t written = 0;
  const std::string file_name(manifest_file_name(progress.manifest_path));

  net::http::FileDownload download;
  download.on_head = [&](const net::http::ResponseHead& head) -> std::optional<std::string> {
    if (auto error = status_error(head.status, url)) {
      return error;
    }
    if (!head.content_length) {
      log::warn(log::target::install, "Response missing 'Content-Length' header");
    }
    const auto length = net::http::read_content_length(head.content_length.value_or("0"));
    if (length.error) {
      return std::string(*length.error);
    }
    total_size = length.value;
    log::debug(log::target::install, "Downloading file of size: {}", total_size);
    log::debug(log::target::install, "Starting download from {}", url);
    return std::nullopt;
  };
  // The whole chunk is on disk before any of it is counted: a record never claims bytes that are
  // not written yet.
  download.on_written = [&](std::span<const char> chunk) -> std::optional<std::string> {
    for (std::size_t accounted = 0; accounted < chunk.size();) {
      const auto step = std::min(progress_step, chunk.size() - accounted);
      accounted += step;
      written += step;
      if (std::chrono::steady_clock::now() - progress.last_emission < progress_interval) {
        continue;
      }
      const records::InstallProgress record{
          .current_downloaded = written,
          .total_size = total_size,
          .state = records::InstallProgressState::Downloading,
          .file = file_name,
          .total_size_remaining = progress.remaining ? *progress.remaining : 0,
      };
      if (auto sent = progress.emitter.emit(record); !sent) {
        return std::move(sent.error());
      }
      // Read again: a slow receiver must not make the next record due at once.
      progress.last_emission = std::chrono::steady_clock::now();
    }
    return std::nullopt;
  };

  auto downloaded = net::http::download_to_file(session, url, file, download);
  if (!downloaded) {
    // libcurl refuses a Content-Length that holds no number (empty, negative, letters) itself,
    // before the head reaches on_head; it is the same fault as a value on_head cannot read.
    if (downloaded.error().text.ends_with("Invalid Content-Length: value")) {
      return std::unexpected(std::string("invalid digit found in string"));
    }
    return std::unexpected(std::move(downloaded.error().text));
  }
  return *downloaded;
}

}  // namespace zelvo::core
