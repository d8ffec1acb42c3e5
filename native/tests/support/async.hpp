#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "net/runtime.hpp"

namespace zelvo::test {

// Runs an awaitable on the runtime and waits for its result on the calling thread.
template <class T>
T run(net::Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace zelvo::test
