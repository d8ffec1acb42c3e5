#include "reporting/usage_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/ingest.hpp"

namespace zelvo::reporting {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class UsageClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<UsageClient> make() {
    auto client = UsageClient::make({"A-SH-0123456789", service_.base_url(), "0.12.0", "/home/ada"}, queue_);
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
  }

  std::vector<json> sent_events() {
    std::vector<json> events;
    for (const auto& request : service_.received()) {
      for (const auto& event : test::usage_events(request.body)) {
        events.push_back(event);
      }
    }
    return events;
  }

  test::IngestServer service_;
  telemetry::UsageQueue queue_;
};

TEST_F(UsageClientTest, SendsQueuedEventsInTheServicesFormatInBatchesOf25) {
  auto client = make();
  client->track("app_started", "{}");
  client->track("tab_switch", R"({"name":"/settings"})");
  for (int i = 0; i < 28; ++i) {
    client->track("n" + std::to_string(i), R"({"path":"/home/ada/games","other":"/home/adam"})");
  }
  client->send_queued(60s);

  const auto received = service_.received();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& request : received) {
    EXPECT_EQ(request.path, "/api/v0/events");
    EXPECT_EQ(request.headers.at("app-key"), "A-SH-0123456789");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
  }
  EXPECT_EQ(test::usage_events(received[0].body).size(), 25u);
  const auto events = sent_events();
  ASSERT_EQ(events.size(), 30u);
  EXPECT_EQ(events[0]["eventName"], "app_started");
  EXPECT_EQ(events[0]["props"], json::object());
  EXPECT_EQ(events[1]["props"], json({{"name", "/settings"}}));
  EXPECT_EQ(events[2]["props"], json({{"path", "~/games"}, {"other", "/home/adam"}}));
  const std::string session = events[0]["sessionId"];
  EXPECT_EQ(session.size(), 18u);  // epoch seconds (10 digits) and 8 random ones
  EXPECT_TRUE(std::all_of(session.begin(), session.end(), [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_EQ(events[29]["sessionId"], session);
  const std::string timestamp = events[0]["timestamp"];
  EXPECT_EQ(timestamp.size(), 24u);
  EXPECT_TRUE(timestamp.ends_with("Z"));
  const auto& system = events[0]["systemProps"];
  EXPECT_EQ(system["appVersion"], "0.12.0");
  EXPECT_EQ(system["isDebug"], false);
  EXPECT_EQ(system["sdkVersion"], "zelvo-aptabase@0.12.0");
  for (const char* key : {"locale", "osName", "osVersion", "appBuildNumber"}) {
    EXPECT_TRUE(system[key].is_string()) << key;
  }
}

TEST_F(UsageClientTest, KeepsEventsOnlyWhileTheServiceCannotTakeThem) {
  struct Case {
    int status;
    std::size_t resent;  // events in the next send
  };
  for (const Case c : {Case{500, 2}, Case{503, 2}, Case{400, 0}, Case{200, 0}}) {
    SCOPED_TRACE(c.status);
    test::IngestServer service;
    telemetry::UsageQueue queue;
    auto client = UsageClient::make({"A-SH-0123456789", service.base_url(), "0.12.0", ""}, queue);
    ASSERT_TRUE(client);
    (*client)->track("a", "{}");
    (*client)->track("b", "{}");
    service.answer(c.status);
    (*client)->send_queued(60s);
    service.answer(200);
    (*client)->send_queued(60s);
    const auto received = service.received();
    ASSERT_EQ(received.size(), c.resent == 0 ? 1u : 2u);
    if (c.resent != 0) {
      EXPECT_EQ(received[1].body, received[0].body);
    }
  }
}

// A failure's short wait on a service slower than it, then the send at exit: the request under way
// goes on after the wait and its batch is not sent again; the batch it had not reached yet is.
TEST_F(UsageClientTest, ARequestOutlastingItsWaitIsNotSentTwice) {
  service_.delay(1s);
  auto client = make();
  for (int i = 0; i < 26; ++i) {
    if (i == 3) {
      track_panic_event(*client, telemetry::PanicInfo{"boom", "src/app/commands.cpp", 1, 1}, "boom");
    }
    client->track("n" + std::to_string(i), "{}");
  }
  client->send_queued(100ms);
  client->send_queued(60s);

  std::map<std::string, int> sent;
  for (const auto& event : sent_events()) {
    ++sent[event["eventName"].get<std::string>()];
  }
  EXPECT_EQ(sent.size(), 27u);
  EXPECT_EQ(sent["panic"], 1);
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](const auto& name) { return name.second == 1; }));
  EXPECT_TRUE(queue_.take_all().empty());
}

TEST(UsageClientUnreachable, KeepsItsEvents) {
  telemetry::UsageQueue queue;
  // A port that nothing listens on: this process's own, freshly closed.
  std::string closed;
  {
    test::IngestServer gone;
    closed = gone.base_url();
  }
  auto client = UsageClient::make({"A-SH-0123456789", closed, "0.12.0", ""}, queue);
  ASSERT_TRUE(client);
  (*client)->track("a", "{}");
  (*client)->send_queued(60s);
  EXPECT_EQ(queue.take_all().size(), 1u);
}

TEST(PanicEvent, CarriesTheMessageAndTheLocation) {
  struct Case {
    std::string_view message;
    std::string_view info;
  };
  const Case cases[] = {
      {"Force panicked!", "Force panicked! (src/app/commands.cpp:192:3)"},
      {"Any { .. }", "Any { .. } (src/app/commands.cpp:192:3)"},
  };
  for (const auto& c : cases) {
    telemetry::UsageQueue queue;
    auto client = UsageClient::make({"A-SH-0123456789", "http://127.0.0.1:9", "0.12.0", ""}, queue);
    ASSERT_TRUE(client);
    track_panic_event(**client, telemetry::PanicInfo{"ignored", "src/app/commands.cpp", 192, 3}, c.message);
    const auto events = queue.take_all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "panic");
    EXPECT_EQ(json::parse(events[0].props), json({{"info", c.info}}));
  }
}

TEST(UsageClientOff, AnEmptyKeyGivesNoClientAndABadOneAnError) {
  telemetry::UsageQueue queue;
  auto off = UsageClient::make({}, queue);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, nullptr);
  EXPECT_FALSE(UsageClient::make({.app_key = "A-SH-0123456789"}, queue));
}

}  // namespace
}  // namespace zelvo::reporting
