/*
 * Checks ReloadBudget, which decides whether each end of the web process may be answered by a
 * reload, against a clock the test moves by hand. The cases show at most three reloads granted in
 * any 60-second window.
 */
#include "shell/reload_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelvo::shell {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBudget, AllowsThreeReloadsWithinAnyMinute) {
  struct Case {
    std::string name;
    std::vector<std::chrono::seconds> ends;  // when the web process ends
    std::vector<bool> reloads;               // whether each end is answered by a reload
  };
  // In the third case the 60s end is granted because the reload at 0s is then a full minute old.
  // At 61s the grants at 30s, 59s and 60s all fall inside the last minute, so it is refused.
  const std::vector<Case> cases = {
      {"a web process that ends on every load", {0s, 1s, 2s, 3s}, {true, true, true, false}},
      {"the fourth end a moment short of the minute", {0s, 30s, 59s, 59s}, {true, true, true, false}},
      {"the first reload leaves the minute", {0s, 30s, 59s, 60s, 61s}, {true, true, true, true, false}},
      {"occasional ends", {0s, 21s, 42s, 63s, 84s, 105s, 126s}, {true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadBudget::Clock::time_point now{1h};
    // The clock captures `now` by reference, so each assignment below moves the budget's time.
    ReloadBudget budget([&now] { return now; });
    std::vector<bool> reloads;
    for (const auto end : c.ends) {
      now = ReloadBudget::Clock::time_point{1h + end};
      reloads.push_back(budget.take());
    }
    EXPECT_EQ(reloads, c.reloads);
  }
}

}  // namespace
}  // namespace zelvo::shell
