#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace zelvo::test {

// Runs `work` on a thread of its own and waits up to `limit` for its answer; none when it has
// not answered by then. For tests of calls that must not block (on a pipe, on a device that never
// ends): such a test fails in bounded time instead of hanging. A thread that has not answered is
// left behind, detached, and ends with the process; `work` must therefore own what it uses.
template <class Work>
std::optional<std::invoke_result_t<Work>> answer_within(std::chrono::milliseconds limit, Work work) {
  using Answer = std::invoke_result_t<Work>;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  std::thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) {
    return std::nullopt;
  }
  return answer.get();
}

}  // namespace zelvo::test
