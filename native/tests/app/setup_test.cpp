/*
 * Tests setup_app's three background loops and the statistics_payload format. Each SetupTest case
 * serves stats.json from a test::Mirror and passes setup_app three periods, for the backend-ping,
 * zelvo-running-ping and zelvo-statistics events in that order, as the chosen periods show. The
 * tests then read the events sent to a RecordingPage. Besides timing, they check that each loop
 * keeps its own period, survives a failed query and stops alone when sending fails.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/runtime.hpp"
#include "support/mirror.hpp"
#include "support/recording_page.hpp"

namespace zelvo::app {
namespace {

using namespace std::chrono_literals;
using test::RecordingPage;

// Keeps only the named event's payloads, in the order they were sent.
std::vector<std::string> payloads_of(const std::vector<RecordingPage::Event>& events, std::string_view name) {
  std::vector<std::string> payloads;
  for (const auto& event : events) {
    if (event.name == name) {
      payloads.push_back(event.payload);
    }
  }
  return payloads;
}

TEST(StatisticsPayload, IsOneCompactKey) {
  using Counts = std::expected<std::pair<std::int32_t, std::uint64_t>, std::string>;
  struct Case {
    Counts counts;
    std::string payload;
  };
  // Ok holds the two counts as a JSON array, and Err holds the message as a JSON string with its
  // quotes and newline escaped.
  const Case cases[] = {
      {Counts({120, 8}), R"({"Ok":[120,8]})"},
      {Counts({-3, 0}), R"({"Ok":[-3,0]})"},
      {Counts({0, 0}), R"({"Ok":[0,0]})"},
      {Counts(std::unexpected("JSON was not well-formatted")), R"({"Err":"JSON was not well-formatted"})"},
      {Counts(std::unexpected("a \"quoted\"\nline")), R"({"Err":"a \"quoted\"\nline"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(statistics_payload(c.counts), c.payload);
  }
}

class SetupTest : public ::testing::Test {
 protected:
  test::Mirror master_;
  net::Runtime runtime_{2, 2};
  std::shared_ptr<RecordingPage> window_ = std::make_shared<RecordingPage>();
  std::vector<std::string> tracked_;
  // Records each tracked event as its name, a space and its properties text.
  TrackEvent track_ = [this](const std::string& name, const std::string& props) {
    tracked_.push_back(name + " " + props);
  };
};

TEST_F(SetupTest, SendsTheThreeEventsEachPeriodAfterAFirstWait) {
  master_.serve("/stats.json", R"({"zelvo":{"players":12,"servers":3}})");
  setup_app(runtime_, window_, master_.base_url(), track_, {30ms, 30ms, 60ms});
  // "app_started" is tracked before setup_app returns, with "{}" as its properties.
  EXPECT_EQ(tracked_, std::vector<std::string>{"app_started {}"});
  auto events = window_->wait_for_events(12);
  // Keeps waiting for events until at least two statistics events have arrived.
  while (payloads_of(events, "zelvo-statistics").size() < 2) {
    events = window_->wait_for_events(events.size() + 1);
  }
  const auto pings = payloads_of(events, "backend-ping");
  const auto running = payloads_of(events, "zelvo-running-ping");
  const auto statistics = payloads_of(events, "zelvo-statistics");
  ASSERT_GE(pings.size(), 2u);
  EXPECT_TRUE(std::ranges::all_of(pings, [](const auto& p) { return p == R"("ping")"; }));
  ASSERT_GE(running.size(), 2u);
  // Whether the mod runs depends on the machine (another test may be starting a stand-in of it):
  // the payload is a flag either way.
  EXPECT_TRUE(std::ranges::all_of(running, [](const auto& p) { return p == "false" || p == "true"; }));
  // Players 12 and servers 3 from stats.json become [12,3].
  EXPECT_EQ(statistics[0], R"({"Ok":[12,3]})");
}

TEST_F(SetupTest, SendsNothingBeforeAFullPeriod) {
  master_.serve("/stats.json", R"({"zelvo":{"players":12,"servers":3}})");
  setup_app(runtime_, window_, master_.base_url(), track_, {1h, 1h, 1h});
  // Within 200 ms no loop may send an event or even query the server.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(window_->events().empty());
  EXPECT_TRUE(master_.requests().empty());
}

TEST_F(SetupTest, AFailedQuerySendsErrAndTheLoopGoesOn) {
  master_.serve("/stats.json", "<html>not json</html>", "text/html");
  // The HTML body fails to parse, and the loop keeps going to a second Err event.
  setup_app(runtime_, window_, master_.base_url(), track_, {1h, 1h, 20ms});
  auto events = window_->wait_for_events(2);
  ASSERT_EQ(payloads_of(events, "zelvo-statistics").size(), 2u);
  // The other two loops wait an hour, so the first event can only be a statistics event.
  EXPECT_EQ(events[0].payload, R"({"Err":"JSON was not well-formatted"})");
}

TEST_F(SetupTest, StatisticsKeepTheirPeriodWhileTheMasterServerNeverAnswers) {
  test::FaultServer silent;  // declared before the runtime, which ends its requests first
  silent.respond_with("/stats.json", test::raw_response("{}"), test::FaultAction::slow_first_byte(1h));
  net::HttpLimits limits;
  // A 2 s request timeout against a server that never answers, with statistics every 100 ms.
  limits.document.timeout = 2s;
  net::Runtime runtime(2, 2, limits);
  setup_app(runtime, window_, silent.base_url(), track_, {1h, 1h, 100ms});
  const auto statistics = payloads_of(window_->wait_for_events(3), "zelvo-statistics");
  ASSERT_GE(statistics.size(), 3u);
  for (const auto& payload : statistics) {
    // Every statistics payload is an Err about the request.
    EXPECT_TRUE(payload.starts_with(R"({"Err":"error sending request for url ()")) << payload;
  }
  // Each period sent its query while the first still waited for an answer.
  EXPECT_GE(silent.requests().size(), 10u);
}

TEST_F(SetupTest, ALoopWhoseSendFailsStopsAlone) {
  // The page is closed before setup, so the first ping cannot be delivered.
  window_->close();
  setup_app(runtime_, window_, master_.base_url(), track_, {20ms, 1h, 1h});
  // The ping loop tries once, finds the page gone, and sends no more.
  auto events = window_->wait_for_events(1);
  // 200 ms is ten ping periods; a single ping shows the loop gave up after its failed send.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(payloads_of(window_->events(), "backend-ping").size(), 1u);
}

}  // namespace
}  // namespace zelvo::app
