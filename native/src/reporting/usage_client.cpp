#include "reporting/usage_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "net/http.hpp"
#include "reporting/usage_host.hpp"

namespace zelvo::reporting {

namespace {

constexpr std::size_t batch_size = 25;

}  // namespace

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
    : options_(std::move(options)),
      endpoint_(std::move(endpoint)),
      queue_(queue),
      body_(options_.app_version, options_.home) {}

void UsageClient::track(std::string name, std::string props) {
  queue_.track(std::move(name), std::move(props));
}

void UsageClient::send_queued(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock turn(sending_, std::defer_lock);
  if (!turn.try_lock_for(timeout)) {
    return;
  }
  const std::vector<std::string> headers{"App-Key: " + options_.app_key, "Content-Type: application/json"};
  std::vector<telemetry::UsageEvent> events = queue_.take_all();
  std::size_t from = 0;
  while (from < events.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      break;
    }
    const std::size_t to = std::min(events.size(), from + batch_size);
    const std::vector<telemetry::UsageEvent> batch(events.begin() + static_cast<std::ptrdiff_t>(from),
                                                   events.begin() + static_cast<std::ptrdiff_t>(to));
    const auto answer = net::http::post(endpoint_, headers, body_(batch), left);
    if (!answer || answer->status >= 500) {
      break;
    }
    from = to;
  }
  if (from < events.size()) {
    queue_.put_back(std::vector<telemetry::UsageEvent>(
        std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(from)),
        std::make_move_iterator(events.end())));
  }
}

void track_panic_event(UsageClient& client, const telemetry::PanicInfo& info, std::string_view message) {
  const std::string text = fmt::format("{} ({}:{}:{})", message, info.file, info.line, info.column);
  client.track("panic", nlohmann::ordered_json{{"info", text}}.dump(
                            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace zelvo::reporting
