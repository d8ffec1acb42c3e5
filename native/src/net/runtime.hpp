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

// How long one request may take. Each bound that is zero is off.
struct TimeLimits {
  // To set up the connection: name lookup, TCP and TLS.
  std::chrono::milliseconds connect{0};
  // A transfer that moves fewer than `low_speed_bytes` a second for `low_speed_time` fails,
  // whatever its size and however long it has run; waiting for the first byte of the answer
  // counts as moving nothing. A large body on a slow line that keeps moving is never cut.
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // For the whole request, from its start to the last byte of its body.
  std::chrono::milliseconds total{0};
};

// What a request for one kind of text may take and receive.
struct TextLimits {
  // The largest body accepted, in bytes: its ceiling, which also bounds the memory it holds
  // (http::TextBody).
  std::uint64_t max_body_bytes = std::numeric_limits<std::uint64_t>::max();
  // The whole request's time limit; zero sets none.
  std::chrono::milliseconds timeout{0};
};

// What the runtime's HTTP requests may take and receive. The defaults set no limit; the launcher
// runs with the build's (app::configured_http_limits()).
struct HttpLimits {
  // Every GET, text or file, is sent with these: a connect limit and a low-speed floor.
  std::chrono::milliseconds connect_timeout{0};
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // The manifest (files.json): large, its size grows with the mod.
  TextLimits manifest;
  // The small documents: the master server's statistics, the update document.
  TextLimits document;

  // The time limits of a request: the connect limit and the low-speed floor, and `total`.
  TimeLimits time_limits(std::chrono::milliseconds total = std::chrono::milliseconds(0)) const {
    return TimeLimits{connect_timeout, low_speed_bytes, low_speed_time, total};
  }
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
