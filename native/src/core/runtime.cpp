/*
 * Sizes the runtime's workers_ and blocking_ and shuts them down, stopping both before joining
 * either.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace zelvo::core {

namespace {
std::size_t worker_count(std::size_t requested) {
  if (requested != 0) {
    return requested;
  }
  // When hardware_concurrency() answers 0 or 1, 2 workers are used.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(worker_count(workers)), blocking_(std::max<std::size_t>(1, blocking_threads)) {}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace zelvo::core
