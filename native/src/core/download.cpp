#include "core/download.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "records/install_progress.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {

// The body is accounted in steps of this size, so a record never lags far behind the bytes
// written even when the session hands over chunks of half a megabyte.
constexpr std::size_t progress_step = 1024;
constexpr auto progress_interval = std::chrono::milliseconds(100);

// A Content-Length as an unsigned 64-bit decimal: one optional leading "+", then digits only, no
// blanks. The error texts are the ones the launcher has always reported for a bad length.
std::expected<std::uint64_t, std::string> parse_content_length(std::string_view text) {
  if (text.empty()) {
    return std::unexpected("cannot parse integer from empty string");
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) {
      return std::unexpected("invalid digit found in string");
    }
  }
  std::uint64_t value = 0;
  // Errors are reported for the first character that causes one, so a digit run that overflows
  // before a stray character is "too large", not "invalid".
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::unexpected("invalid digit found in string");
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> status_error(long status, const std::string& url) {
  if (status < 400) {
    return std::nullopt;
  }
  const auto kind = status < 500 ? "client" : "server";
  return fmt::format("HTTP status {} error ({}) for url ({})", kind, status, url);
}

using ChunkWriter = std::function<std::optional<std::string>(std::span<const char>)>;

// Runs a download's writes on a thread of its own, so that receiving the next chunk and writing
// the previous one to disk overlap. Chunks are copied into a few reused buffers: memory stays
// bounded whatever the file's size, and receiving waits when the disk falls behind.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(ChunkWriter write) : write_(std::move(write)), thread_([this] { run(); }) {}

  ~BackgroundWriter() { (void)finish(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues a copy of `chunk`; the writer's error once it has failed.
  std::optional<std::string> push(std::span<const char> chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return error_ || queued_.size() < max_queued; });
    if (error_) {
      return error_;
    }
    std::vector<char> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    buffer.assign(chunk.begin(), chunk.end());
    queued_.push_back(std::move(buffer));
    changed_.notify_all();
    return std::nullopt;
  }

  // Waits until everything queued is written, and stops the thread; the writer's error, if any.
  std::optional<std::string> finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  static constexpr std::size_t max_queued = 4;

  void run() {
    for (;;) {
      std::vector<char> buffer;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !queued_.empty(); });
        if (queued_.empty() || error_) {
          return;
        }
        buffer = std::move(queued_.front());
        queued_.pop_front();
      }
      std::optional<std::string> failure;
      try {
        failure = write_(buffer);
      } catch (const std::exception& exception) {
        failure = exception.what();
      } catch (...) {
        failure = "the download's writer failed unexpectedly";
      }
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(buffer));
      if (failure) {
        error_ = std::move(failure);
      }
      changed_.notify_all();
      if (error_) {
        return;
      }
    }
  }

  ChunkWriter write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  std::optional<std::string> error_;
  bool closed_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

// Files this large are written in the background; for smaller ones a thread costs more than the
// overlap brings.
constexpr std::uint64_t background_write_threshold = 4 * 1024 * 1024;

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

  const auto on_head = [&](const net::http::ResponseHead& head) -> std::optional<std::string> {
    if (auto error = status_error(head.status, url)) {
      return error;
    }
    if (!head.content_length) {
      log::warn(log::target::install, "Response missing 'Content-Length' header");
    }
    const auto length = parse_content_length(head.content_length.value_or("0"));
    if (!length) {
      return length.error();
    }
    total_size = *length;
    log::debug(log::target::install, "Downloading file of size: {}", total_size);
    log::debug(log::target::install, "Starting download from {}", url);
    return std::nullopt;
  };

  // Runs on the receiving thread, or on the background writer for large files.
  const auto write_and_count = [&](std::span<const char> chunk) -> std::optional<std::string> {
    // The whole chunk is on disk before any of it is counted: a record never claims bytes that
    // are not written yet.
    if (auto result = file.write_all(chunk); !result) {
      return platform::os_error_text(result.error());
    }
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

  std::optional<BackgroundWriter> background;
  const auto on_body = [&](std::span<const char> chunk) -> std::optional<std::string> {
    if (!background && total_size >= background_write_threshold) {
      background.emplace(write_and_count);
    }
    return background ? background->push(chunk) : write_and_count(chunk);
  };

  auto response = session.get(url, on_head, on_body);
  // Everything received is on disk, and counted, before the download answers.
  if (background) {
    if (auto failure = background->finish(); failure && response) {
      return std::unexpected(std::move(*failure));
    }
  }
  if (!response) {
    // libcurl refuses a Content-Length that holds no number (empty, negative, letters) itself,
    // before the head reaches on_head; it is the same fault as a value on_head cannot read.
    if (response.error().ends_with("Invalid Content-Length: value")) {
      return std::unexpected(std::string("invalid digit found in string"));
    }
    return std::unexpected(std::move(response.error()));
  }
  return written;
}

}  // namespace zelvo::core
