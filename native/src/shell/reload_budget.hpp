#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <utility>

// How often the window loads its page again after the web process has ended under it: at most
// max_reloads times within any stretch of `period`. A web process that ends more often than that
// ends on the page itself (or cannot run at all), and loading it again would only repeat the
// crash, and its log record, for ever; the shell then gives up as it does for a web view that
// cannot start.
namespace zelvo::shell {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int max_reloads = 3;
  static constexpr std::chrono::seconds period{60};

  // `now` tells the time; the steady clock unless a test hands in its own.
  explicit ReloadBudget(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

  // Asked on each end of the web process: true, and the reload is counted, while fewer than
  // max_reloads reloads were counted within the last `period`; false once the budget is spent.
  bool take() {
    const auto at = now_();
    while (!reloads_.empty() && at - reloads_.front() >= period) {
      reloads_.pop_front();
    }
    if (reloads_.size() >= max_reloads) {
      return false;
    }
    reloads_.push_back(at);
    return true;
  }

 private:
  std::function<Clock::time_point()> now_;
  std::deque<Clock::time_point> reloads_;  // the times of the reloads within the last period
};

}  // namespace zelvo::shell
