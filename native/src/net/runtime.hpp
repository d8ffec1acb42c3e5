#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace zelvo::net {

namespace http {
class AsyncClient;
}

// What the runtime's HTTP requests may receive.
struct HttpLimits {
  // The largest body that http::get_text() accepts, in bytes. The default sets no limit.
  std::uint64_t max_text_body_bytes = std::numeric_limits<std::uint64_t>::max();
};

// The asynchronous runtime: a pool of worker threads that run tasks (C++20 coroutines), timers,
// a separate pool for blocking calls, so that a task waiting on one does not hold a worker, and an
// HTTP client whose requests wait without holding any thread (http::get_text).
// Destroying the runtime stops both pools and joins their threads, then ends the HTTP requests
// under way without waiting for their servers; tasks still running then end without finishing.
class Runtime {
 public:
  static constexpr std::size_t default_blocking_threads = 8;

  // `workers` 0 means one per processor (at least 2).
  explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = default_blocking_threads,
                   HttpLimits http_limits = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return workers_.get_executor(); }

  http::AsyncClient& http_client() { return *http_client_; }
  const HttpLimits& http_limits() const { return http_limits_; }

  // Starts a task; nothing waits for it. The task does not run before this returns. An exception
  // that escapes the task is reported as a failure (telemetry::report_current_exception) on the
  // worker that ran it; the worker goes on.
  void spawn(asio::awaitable<void> task) { asio::co_spawn(workers_, std::move(task), report_failure); }

  // Suspends the calling task for `duration` on a timer of its own, without holding a worker.
  static asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

  // Runs `work` on the blocking pool and resumes the awaiting task on a worker with its result.
  // An exception thrown by `work` is rethrown in the awaiting task.
  template <class Work>
  asio::awaitable<std::invoke_result_t<Work>> blocking(Work work) {
    co_return co_await asio::co_spawn(
        blocking_.get_executor(), [&]() -> asio::awaitable<std::invoke_result_t<Work>> { co_return work(); },
        asio::use_awaitable);
  }

 private:
  static void report_failure(const std::exception_ptr& failure);

  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  HttpLimits http_limits_;
  std::unique_ptr<http::AsyncClient> http_client_;
};

}  // namespace zelvo::net
