#include "net/runtime.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <thread>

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

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(worker_count(workers)), blocking_(std::max<std::size_t>(1, blocking_threads)) {}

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
}

}  // namespace zelvo::net
