#include "net/runtime.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <thread>

#include "net/async_client.hpp"
#include "telemetry/panic.hpp"

namespace zelvo::net {

namespace {
std::size_t worker_count(std::size_t requested) {
  if (requested != 0) {
    return requested;
  }
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads, HttpLimits http_limits)
    : workers_(worker_count(workers)),
      blocking_(std::max<std::size_t>(1, blocking_threads)),
      http_limits_(http_limits),
      http_client_(std::make_unique<http::AsyncClient>()) {}

asio::awaitable<void> Runtime::sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

void Runtime::report_failure(const std::exception_ptr& failure) {
  if (!failure) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    telemetry::report_current_exception();
  }
}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
  // With no worker left to resume them, the requests under way end here: their tasks' frames are
  // queued on the stopped workers and destroyed with them.
  http_client_.reset();
}

}  // namespace zelvo::net
