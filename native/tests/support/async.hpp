#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>

#include "net/runtime.hpp"
#include "support/bounded.hpp"

namespace zelvo::test {

// Runs an awaitable on the runtime and waits for its result on the calling thread.
template <class T>
T run(net::Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

// Runs the awaitable that `start(runtime)` makes on a runtime of its own and waits up to `limit`
// for its result (see answer_within): for tasks that must not block on what they read. `start`
// must own what it uses.
template <class Start>
auto run_within(std::chrono::milliseconds limit, Start start) {
  return answer_within(limit, [start = std::move(start)]() mutable {
    net::Runtime runtime{2, 2};
    return run(runtime, start(runtime));
  });
}

}  // namespace zelvo::test
