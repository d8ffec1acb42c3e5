#include "net/download.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "net/content_length.hpp"
#include "platform/os_error.hpp"

namespace zelvo::net::http {

namespace {

using ChunkWriter = std::function<std::optional<DownloadError>(std::span<const char>)>;

// Runs a download's writes on a thread of its own. Chunks are copied into a few reused buffers:
// memory stays bounded whatever the file's size, and receiving waits when the disk falls behind.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(ChunkWriter write) : write_(std::move(write)), thread_([this] { run(); }) {}

  ~BackgroundWriter() { (void)finish(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues a copy of `chunk`; the writer's error once it has failed.
  std::optional<DownloadError> push(std::span<const char> chunk) {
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
  std::optional<DownloadError> finish() {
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
      std::optional<DownloadError> failure;
      try {
        failure = write_(buffer);
      } catch (const std::exception& exception) {
        failure = DownloadError{exception.what()};
      } catch (...) {
        failure = DownloadError{"the download's writer failed unexpectedly"};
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
  std::optional<DownloadError> error_;
  bool closed_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

// Files this large are written in the background; for smaller ones a thread costs more than the
// overlap brings.
constexpr std::uint64_t background_write_threshold = 4 * 1024 * 1024;

}  // namespace

std::expected<std::uint64_t, DownloadError> download_to_file(Session& session, const std::string& url,
                                                             platform::WritableFile& file,
                                                             const FileDownload& download) {
  std::uint64_t announced = 0;
  std::uint64_t written = 0;

  const auto on_head = [&](const ResponseHead& head) -> std::optional<std::string> {
    if (download.on_head) {
      if (auto error = download.on_head(head)) {
        return error;
      }
    }
    announced = head.content_length ? read_content_length(*head.content_length).value : 0;
    return std::nullopt;
  };

  // Runs on the receiving thread, or on the background writer for large files.
  const auto write = [&](std::span<const char> chunk) -> std::optional<DownloadError> {
    if (auto result = file.write_all(chunk); !result) {
      return DownloadError{platform::os_error_text(result.error()), true};
    }
    written += chunk.size();
    if (download.on_written) {
      if (auto error = download.on_written(chunk)) {
        return DownloadError{std::move(*error)};
      }
    }
    return std::nullopt;
  };

  std::optional<BackgroundWriter> background;
  // The failure that on_body ended the transfer with: Session::get() answers only its text.
  std::optional<DownloadError> ended_by;
  const auto on_body = [&](std::span<const char> chunk) -> std::optional<std::string> {
    if (download.on_received) {
      if (auto error = download.on_received(chunk)) {
        return error;
      }
    }
    if (!background && announced >= background_write_threshold) {
      background.emplace(write);
    }
    ended_by = background ? background->push(chunk) : write(chunk);
    return ended_by ? std::optional(ended_by->text) : std::nullopt;
  };

  auto response = session.get(url, on_head, on_body, download.headers);
  // Everything received is on disk before the download answers.
  if (background) {
    if (auto failure = background->finish(); failure && response) {
      return std::unexpected(std::move(*failure));
    }
  }
  if (!response) {
    if (ended_by) {
      return std::unexpected(std::move(*ended_by));
    }
    return std::unexpected(DownloadError{std::move(response.error())});
  }
  return written;
}

}  // namespace zelvo::net::http
