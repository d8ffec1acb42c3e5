#include "core/parallel_parts.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zelvo::core {

std::size_t walk_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void in_parallel_parts(std::size_t count, std::size_t threads,
                       const std::function<void(std::size_t begin, std::size_t end)>& part) {
  const std::size_t parts = std::min(std::max<std::size_t>(threads, 1), count);
  if (parts == 0) {
    return;
  }
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto run = [&](std::size_t index) {
    // The first `count % parts` parts take one more than the others.
    const std::size_t base = count / parts;
    const std::size_t extra = count % parts;
    const std::size_t begin = index * base + std::min(index, extra);
    const std::size_t end = begin + base + (index < extra ? 1 : 0);
    try {
      part(begin, end);
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(parts - 1);
    std::size_t started = 1;
    for (; started < parts; ++started) {
      try {
        helpers.emplace_back(run, started);
      } catch (const std::system_error&) {
        break;  // no thread to be had: the parts not started run here, one after another
      }
    }
    run(0);
    for (std::size_t index = started; index < parts; ++index) {
      run(index);
    }
  }  // the helpers are joined here
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace zelvo::core
