#include "core/notification.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifications.hpp"
#include "support/notification_service.hpp"

namespace zelvo::core {
namespace {

using namespace std::string_literals;
using test::FakeNotificationService;

// The process's one bus and service (libnotify stays on the first bus it meets), emptied.
FakeNotificationService& fresh_service() {
  test::make_glib_complaints_fatal();
  auto& service = test::shared_notification_service();
  service.clear();
  return service;
}

TEST(ShowNotification, SendsTitleAndTextAsTheLauncherWithItsIcon) {
  auto& service = fresh_service();

  show_notification("Update ready ✓", "<b>1.2</b> & more\nsecond line", -1);

  const auto received = service.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, "Update ready ✓");
  EXPECT_EQ(received[0].body, "<b>1.2</b> & more\nsecond line");
  EXPECT_EQ(received[0].app_icon, "firefox");
  EXPECT_EQ(received[0].app_name, "ZELVO Launcher");
  EXPECT_EQ(received[0].replaces_id, 0u);
  EXPECT_TRUE(received[0].actions.empty());
}

TEST(ShowNotification, DurationBecomesTheExpiryTimeout) {
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  const struct {
    std::int32_t duration;
    std::int32_t expire_timeout;
  } cases[] = {
      {-1, -1},      // the desktop's default
      {lowest, -1},  //
      {0, 0},        // until closed
      {1, 1},        // milliseconds
      {5000, 5000},  //
      {highest, highest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    auto& service = fresh_service();
    show_notification("Timed", "text", c.duration);
    const auto received = service.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].expire_timeout, c.expire_timeout);
  }
}

TEST(ShowNotification, EmptyTitleAndTextAreStillSent) {
  auto& service = fresh_service();

  show_notification("", "", 0);

  const auto received = service.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, "");
  EXPECT_EQ(received[0].body, "");
  EXPECT_EQ(received[0].app_name, "ZELVO Launcher");
}

TEST(ShowNotification, CallsFromManyThreadsAtOnceAllArrive) {
  auto& service = fresh_service();
  constexpr int thread_count = 8;
  constexpr int calls_each = 5;

  std::latch start(thread_count);
  std::vector<std::jthread> threads;
  threads.reserve(thread_count);
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&start, t] {
      start.arrive_and_wait();
      for (int i = 0; i < calls_each; ++i) {
        show_notification("thread " + std::to_string(t) + " call " + std::to_string(i), "text", 1000);
      }
    });
  }
  threads.clear();

  std::set<std::string> expected;
  for (int t = 0; t < thread_count; ++t) {
    for (int i = 0; i < calls_each; ++i) {
      expected.insert("thread " + std::to_string(t) + " call " + std::to_string(i));
    }
  }
  const auto received = service.wait_for(expected.size());
  std::set<std::string> summaries;
  std::set<std::uint32_t> ids;
  for (const auto& notification : received) {
    summaries.insert(notification.summary);
    ids.insert(notification.id);
  }
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_EQ(summaries, expected);
  EXPECT_EQ(ids.size(), expected.size());  // each a notification of its own, none replacing another
}

TEST(PlatformShowNotification, DeliversEachRequestAsGiven) {
  using platform::DesktopDefaultTimeout;
  using platform::NeverExpires;
  using std::chrono::milliseconds;
  const struct {
    platform::NotificationRequest request;
    std::string app_name, app_icon, summary, body;  // as received
    std::int32_t expire_timeout;
  } cases[] = {
      {{"Summary", "Body", "dialog-information", "First App", DesktopDefaultTimeout{}},
       "First App",
       "dialog-information",
       "Summary",
       "Body",
       -1},
      // The sender is the request's, not the one libnotify was first set up with.
      {{"Summary", "Body", "", "Second App", NeverExpires{}}, "Second App", "", "Summary", "Body", 0},
      {{"S", "B", "", "", milliseconds(250)}, "", "", "S", "B", 250},
      // Not UTF-8, or holding a NUL byte: replaced, not cut off or refused.
      {{"bad \xff byte", "nul\0inside"s, "icon\xc3", "app\0name"s, milliseconds(1)},
       "app\uFFFDname",
       "icon\uFFFD",
       "bad \uFFFD byte",
       "nul\uFFFDinside",
       1},
      // Durations the service cannot take as such.
      {{"S", "B", "", "First App", milliseconds(0)}, "First App", "", "S", "B", -1},
      {{"S", "B", "", "First App", milliseconds(-20)}, "First App", "", "S", "B", -1},
      {{"S", "B", "", "First App", milliseconds(3'000'000'000)}, "First App", "", "S", "B", 2'147'483'647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.summary + " / " + c.request.app_name);
    auto& service = fresh_service();
    EXPECT_TRUE(platform::show_notification(c.request));
    const auto received = service.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app_name, c.app_name);
    EXPECT_EQ(received[0].app_icon, c.app_icon);
    EXPECT_EQ(received[0].summary, c.summary);
    EXPECT_EQ(received[0].body, c.body);
    EXPECT_EQ(received[0].expire_timeout, c.expire_timeout);
  }
}

// Reports `what` on standard error and gives `code` back.
int failed(int code, const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return code;
}

// 0 when showing is refused while no service owns the name and works while one does, the first
// and a replacement alike.
int show_as_the_service_comes_and_goes() {
  test::make_glib_complaints_fatal();
  test::PrivateSessionBus bus;
  const platform::NotificationRequest request{"Summary", "Body", "firefox", "ZELVO Launcher",
                                              platform::DesktopDefaultTimeout{}};
  if (platform::show_notification(request)) {
    return failed(1, "accepted without a service");
  }
  show_notification("Title", "Text", 5000);  // returns, and nothing reaches a later service

  {
    FakeNotificationService first(bus.address());
    if (!platform::show_notification(request)) {
      return failed(2, "refused by the service that appeared later");
    }
    const auto received = first.wait_for(1);
    if (received.size() != 1 || received[0].summary != "Summary") {
      return failed(3, "the service that appeared later did not get the notification");
    }
  }
  if (platform::show_notification(request)) {
    return failed(4, "accepted after the service went away");
  }

  // Another connection takes the name: used as soon as the bus has told the launcher's side.
  FakeNotificationService replacement(bus.address());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!platform::show_notification(request)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return failed(5, "the replacement service is never used");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (replacement.wait_for(1).size() != 1) {
    return failed(6, "the replacement service did not get the notification");
  }
  return 0;
}

// In a process of its own: libnotify has to meet this bus first, and without a service on it.
TEST(ShowNotification, FollowsTheServiceComingGoingAndBeingReplaced) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit, not exit: GLib's D-Bus thread is still running in the child, and exit's static
  // destructors would race with it.
  EXPECT_EXIT(std::_Exit(show_as_the_service_comes_and_goes()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelvo::core
