/*
 * Checks Runtime's handling of spawned coroutines: an exception escaping a detached task reaches
 * the panic hooks while the worker keeps running, sleep_for suspends a task without occupying the
 * only worker, and a sleep lasts at least as long as asked. Each test drives work through
 * test::run, which returns the coroutine's result.
 */
#include "net/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async.hpp"
#include "telemetry/panic.hpp"

namespace zelvo::net {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, ReportsAFailureThatEscapesASpawnedTaskAndGoesOn) {
  auto reported = std::make_shared<std::promise<std::string>>();
  auto future = reported->get_future();
  telemetry::add_panic_hook([reported](const telemetry::PanicInfo& info) {
    // The hook sees every reported panic, so it reacts only to this test's message.
    if (info.message == "escaped from a detached task") {
      reported->set_value(info.message);
    }
  });
  Runtime runtime(1, 1);
  runtime.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("escaped from a detached task");
    // The co_return makes the lambda a coroutine, so the throw happens inside the spawned task
    // rather than at the call.
    co_return;
  }());
  // The 20-second bound turns a lost report into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  // The worker that met the failure still runs tasks.
  EXPECT_EQ(test::run(runtime, []() -> asio::awaitable<int> { co_return 7; }()), 7);
}

TEST(Runtime, SleepsWithoutHoldingAWorker) {
  Runtime runtime(1, 1);
  auto woke = std::make_shared<std::atomic<bool>>(false);
  runtime.spawn([](std::shared_ptr<std::atomic<bool>> woke) -> asio::awaitable<void> {
    // An hour far outlasts the test, so the flag must still be false afterwards.
    co_await Runtime::sleep_for(1h);
    *woke = true;
  }(woke));
  // The one worker is free while that task sleeps.
  EXPECT_EQ(test::run(runtime, []() -> asio::awaitable<int> { co_return 7; }()), 7);
  EXPECT_FALSE(*woke);
}

TEST(Runtime, SleepsAtLeastTheDurationAsked) {
  Runtime runtime(1, 1);
  const auto start = std::chrono::steady_clock::now();
  test::run(runtime, Runtime::sleep_for(50ms));
  // The steady clock is used so wall-clock adjustments cannot shorten the measured interval.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

}  // namespace
}  // namespace zelvo::net
