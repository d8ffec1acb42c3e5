#include "reporting/usage_client.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "net/http.hpp"
#include "reporting/usage_host.hpp"

namespace zelvo::reporting {

namespace {

constexpr std::size_t batch_size = 25;

}  // namespace

// The state that a send's thread shares with the client, which may be gone before the thread ends.
struct UsageClient::Shared {
  Shared(UsageClientOptions given, std::string url, telemetry::UsageQueue& events)
      : options(std::move(given)),
        endpoint(std::move(url)),
        headers{"App-Key: " + options.app_key, "Content-Type: application/json"},
        body(options.app_version, options.home),
        queue(&events) {}

  UsageClientOptions options;
  std::string endpoint;
  std::vector<std::string> headers;
  UsageBody body;  // the send under way's alone

  std::mutex mutex;
  std::condition_variable idle;
  bool busy = false;                           // a send is under way
  std::vector<telemetry::UsageEvent> sending;  // its events
  telemetry::UsageQueue* queue;                // none once the client is gone

  // Puts the events of the send under way from `from` on back in the queue and ends the send.
  void finish(std::size_t from) {
    std::lock_guard lock(mutex);
    if (from < sending.size() && queue != nullptr) {
      queue->put_back(std::vector<telemetry::UsageEvent>(
          std::make_move_iterator(sending.begin() + static_cast<std::ptrdiff_t>(from)),
          std::make_move_iterator(sending.end())));
    }
    sending.clear();
    busy = false;
    idle.notify_all();
  }

  // The send's thread: hands the batches to requests one after another until one fails or the
  // caller's wait has ended.
  void send(std::chrono::steady_clock::time_point deadline) {
    std::size_t from = 0;
    while (from < sending.size() && std::chrono::steady_clock::now() < deadline) {
      const std::size_t to = std::min(sending.size(), from + batch_size);
      const std::vector<telemetry::UsageEvent> batch(sending.begin() + static_cast<std::ptrdiff_t>(from),
                                                     sending.begin() + static_cast<std::ptrdiff_t>(to));
      const auto answer = net::http::post(endpoint, headers, body(batch), options.request_timeout);
      if (!answer || answer->status >= 500) {
        break;
      }
      from = to;
    }
    finish(from);
  }
};

std::expected<std::unique_ptr<UsageClient>, std::string> UsageClient::make(UsageClientOptions options,
                                                                           telemetry::UsageQueue& queue) {
  if (options.app_key.empty()) {
    return nullptr;
  }
  auto host = usage_host(options.app_key, options.host);
  if (!host) {
    return std::unexpected(host.error());
  }
  return std::unique_ptr<UsageClient>(new UsageClient(std::move(options), *host + "/api/v0/events", queue));
}

UsageClient::UsageClient(UsageClientOptions options, std::string endpoint, telemetry::UsageQueue& queue)
    : queue_(queue), shared_(std::make_shared<Shared>(std::move(options), std::move(endpoint), queue)) {}

UsageClient::~UsageClient() {
  std::lock_guard lock(shared_->mutex);
  shared_->queue = nullptr;
}

void UsageClient::track(std::string name, std::string props) {
  queue_.track(std::move(name), std::move(props));
}

void UsageClient::send_queued(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(shared_->mutex);
  if (!shared_->idle.wait_until(lock, deadline, [&] { return !shared_->busy; })) {
    return;
  }
  shared_->sending = queue_.take_all();
  if (shared_->sending.empty()) {
    return;
  }
  shared_->busy = true;
  try {
    std::thread([shared = shared_, deadline] {
      pthread_setname_np(pthread_self(), "zelvo-usage");
      shared->send(deadline);
    }).detach();
  } catch (const std::system_error&) {
    lock.unlock();
    shared_->finish(0);  // no thread to send them: they wait for the next send
    return;
  }
  shared_->idle.wait_until(lock, deadline, [&] { return !shared_->busy; });
}

void track_panic_event(UsageClient& client, const telemetry::PanicInfo& info, std::string_view message) {
  const std::string text = fmt::format("{} ({}:{}:{})", message, info.file, info.line, info.column);
  client.track("panic", nlohmann::ordered_json{{"info", text}}.dump(
                            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace zelvo::reporting
