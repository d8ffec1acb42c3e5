#include "net/runtime.hpp"

#include <gtest/gtest.h>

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
    if (info.message == "escaped from a detached task") {
      reported->set_value(info.message);
    }
  });
  Runtime runtime(1, 1);
  runtime.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("escaped from a detached task");
    co_return;
  }());
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  // The worker that met the failure still runs tasks.
  EXPECT_EQ(test::run(runtime, []() -> asio::awaitable<int> { co_return 7; }()), 7);
}

TEST(Runtime, SleepsWithoutHoldingAWorker) {
  Runtime runtime(1, 1);
  auto order = std::make_shared<std::vector<std::string>>();
  std::promise<void> slept;
  runtime.spawn([](auto order, std::promise<void>& done) -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    co_await Runtime::sleep_for(50ms);
    order->push_back(std::chrono::steady_clock::now() - start >= 50ms ? "slept" : "woke early");
    done.set_value();
  }(order, slept));
  // The one worker is free while the first task sleeps, so this one finishes first.
  test::run(runtime, [](auto order) -> asio::awaitable<void> {
    order->push_back("ran meanwhile");
    co_return;
  }(order));
  slept.get_future().wait();
  EXPECT_EQ(*order, (std::vector<std::string>{"ran meanwhile", "slept"}));
}

}  // namespace
}  // namespace zelvo::net
