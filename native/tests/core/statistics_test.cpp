/*
 * Tests two things: the reader of one statistics entry, and get_server_player_count. The reader
 * takes players and servers as 32-bit counts, written either as an object or as a two-element
 * array. get_server_player_count downloads /stats.json from a master server, logs the body and
 * both counts, and returns the counts of the zelvo entry. The reader tests compare error texts
 * word for word. The fetch tests use a local Mirror as the master server and a LogCapture, so each
 * checks the result, the log lines and, where it matters, the request sent.
 */
#include "core/statistics.hpp"

#include <gtest/gtest.h>

#include "records/quoted.hpp"

#include "support/async.hpp"
#include "support/json.hpp"
#include "support/log_capture.hpp"
#include "support/mirror.hpp"

namespace zelvo::core {
namespace {

// Runs read_zelvo_server on the JSON text through the shared helper, giving the record or the
// reader's exact error message.
std::expected<ZELVOServer, std::string> read_record(std::string_view json) {
  return test::read_json(json, read_zelvo_server);
}

TEST(ZELVOServerReader, AcceptsObjectsAndPairsOf32BitCounts) {
  struct Case {
    std::string_view json;
    ZELVOServer expected;
  };
  // Unknown keys are skipped whatever their value, nested objects and null included. The last two
  // cases reach both ends of the int32 range in each field.
  const Case cases[] = {
      {R"({"players":120,"servers":8})", {120, 8}},
      {R"({"servers":8,"name":"EU","players":120,"extra":[1.5,{"players":"x"}],"none":null})", {120, 8}},
      {R"([120,8])", {120, 8}},
      {R"([-2147483648,2147483647])", {-2147483648, 2147483647}},
      {R"({"players":2147483647,"servers":-2147483648})", {2147483647, -2147483648}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto record = read_record(c.json);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(*record, c.expected);
  }
}

TEST(ZELVOServerReader, RefusesOtherShapesWithTheReadersMessage) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // An array reports a missing element by its length against the two expected, and a surplus one
  // as wanting fewer elements. Integers that fit in 64 bits, signed or unsigned, are reported as
  // out-of-range integers. Larger ones have been read as floating point and are quoted as such, so
  // 2^64 shows as 18446744073709552000.0. Repeated fields are refused rather than overwritten.
  const Case cases[] = {
      {R"([])", "invalid length 0, expected struct ZELVOServer with 2 elements"},
      {R"([5])", "invalid length 1, expected struct ZELVOServer with 2 elements"},
      {R"([1.5])", "invalid type: floating point `1.5`, expected i32"},
      {R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
      {R"(["5",2])", R"(invalid type: string "5", expected i32)"},
      {R"([5,null])", "invalid type: unit value, expected i32"},
      {R"({})", "missing field `players`"},
      {R"({"servers":1})", "missing field `players`"},
      {R"({"players":1,"name":"x"})", "missing field `servers`"},
      {R"({"players":1,"players":2,"servers":3})", "duplicate field `players`"},
      {R"({"servers":1,"players":2,"servers":3})", "duplicate field `servers`"},
      {R"({"players":1.0,"servers":1})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"players":true,"servers":1})", "invalid type: boolean `true`, expected i32"},
      {R"({"players":[1],"servers":1})", "invalid type: sequence, expected i32"},
      {R"({"players":1,"servers":{}})", "invalid type: map, expected i32"},
      {R"({"players":2147483648,"servers":1})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"players":1,"servers":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"([18446744073709551615,1])", "invalid value: integer `18446744073709551615`, expected i32"},
      {R"([18446744073709551616,1])", "invalid type: floating point `18446744073709552000.0`, expected i32"},
      {R"({"players":1,"servers":-9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected i32"},
      {R"("120/8")", R"(invalid type: string "120/8", expected struct ZELVOServer)"},
      {R"(120)", "invalid type: integer `120`, expected struct ZELVOServer"},
      {R"(null)", "invalid type: unit value, expected struct ZELVOServer"},
      {R"(false)", "invalid type: boolean `false`, expected struct ZELVOServer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto record = read_record(c.json);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error(), c.error);
  }
}

// Each test gets its own Mirror, which answers as the master server, and its own runtime. Requests
// and served files therefore never carry over between tests.
class PlayerCountTest : public ::testing::Test {
 protected:
  test::Mirror master_;
  net::Runtime runtime_{2, 2};

  // Runs get_server_player_count to completion on runtime_. The pair holds players as int32 and
  // servers as uint64.
  std::expected<std::pair<std::int32_t, std::uint64_t>, std::string> fetch(std::string master_server) {
    return test::run(runtime_, get_server_player_count(runtime_, std::move(master_server)));
  }
  std::expected<std::pair<std::int32_t, std::uint64_t>, std::string> fetch() {
    return fetch(master_.base_url());
  }

  // The three INFO lines a successful fetch writes, in this order: the downloaded body, the player
  // count, then the server count padded so its value lines up with the one above.
  static std::vector<std::string> count_log(const std::string& body, std::int32_t players,
                                            std::int32_t servers) {
    return {"INFO zelvo_launcher::utils: Downloaded " + body,
            fmt::format("INFO zelvo_launcher::utils: total_player_count: {}", players),
            fmt::format("INFO zelvo_launcher::utils: server_count:       {}", servers)};
  }
};

TEST_F(PlayerCountTest, AsksForStatsJsonAndCountsNothingInAnEmptyDocument) {
  master_.serve("/stats.json", "{}");
  test::LogCapture capture;
  // A document without a zelvo entry counts as zero players and zero servers, not as an error.
  EXPECT_EQ(fetch(), (std::pair<std::int32_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(capture.lines(), count_log("{}", 0, 0));
  // Exactly one GET goes out, with /stats.json appended to the base URL and the launcher's user
  // agent.
  EXPECT_EQ(master_.requests(), (std::vector<test::Request>{{"GET", "/stats.json", "zelvo/0.12.0"}}));
}

TEST_F(PlayerCountTest, TakesTheCountsOfTheZelvoEntry) {
  struct Case {
    std::string body;
    std::int32_t players;
    std::uint64_t servers;
  };
  // Key matching is case-sensitive, so ZELVO is not the entry. When zelvo repeats, the last
  // entry's counts are taken. Negative player counts pass through unchanged.
  const Case cases[] = {
      {R"({"zelvo":{"players":120,"servers":8}})", 120, 8},
      {R"({"zelvo":[120,8]})", 120, 8},
      {R"({"other":[3,1],"zelvo":{"servers":8,"region":"EU","players":120}})", 120, 8},
      {"\n {\"zelvo\" : [120, 8]}\r\n\t", 120, 8},
      {R"({"ZELVO":{"players":120,"servers":8}})", 0, 0},
      {R"({"other":{"players":120,"servers":8}})", 0, 0},
      {R"({"zelvo":{"players":1,"servers":1},"other":[2,2],"zelvo":{"players":120,"servers":8}})", 120, 8},
      {R"({"zelvo":{"players":-5,"servers":2}})", -5, 2},
      {R"({"zelvo":[0,2147483647]})", 0, 2147483647},
      // Values of other keys are skipped, whatever their size.
      {R"({"zelvo":{"players":1,"servers":2,"x":18446744073709551616}})", 1, 2},
      {R"({"other":{"players":3,"servers":4,"peak":[-123456789012345678901234567890]},"zelvo":[1,2]})", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    master_.serve("/stats.json", c.body);
    test::LogCapture capture;
    auto counts = fetch();
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(*counts, std::pair(c.players, c.servers));
    // The log prints servers as read, so the case's uint64 is narrowed back for the comparison.
    // Every value here fits in int32.
    EXPECT_EQ(capture.lines(), count_log(c.body, c.players, static_cast<std::int32_t>(c.servers)));
  }
}

TEST_F(PlayerCountTest, RefusesANegativeServerCountAfterLoggingIt) {
  const std::string body = R"({"zelvo":{"players":4,"servers":-1}})";
  master_.serve("/stats.json", body);
  test::LogCapture capture;
  // The counts are logged before the sign check, so the refused -1 still appears in the log.
  EXPECT_EQ(fetch(),
            std::unexpected(std::string("the master server reports a negative server count for zelvo: -1")));
  EXPECT_EQ(capture.lines(), count_log(body, 4, -1));
}

TEST_F(PlayerCountTest, ReadsTheBodyWhateverTheStatus) {
  // A 500 status does not stop the body from being read as statistics.
  master_.serve("/stats.json", R"({"zelvo":[120,8]})", "application/json", 500);
  EXPECT_EQ(fetch(), (std::pair<std::int32_t, std::uint64_t>{120, 8}));
}

TEST_F(PlayerCountTest, PassesOnTheClientsErrorWithoutLogging) {
  test::LogCapture capture;
  // When the request cannot be sent, the HTTP client's own error is returned, naming the URL with
  // /stats.json appended. Nothing is logged because no body arrived.
  auto counts = fetch("http://127.0.0.1:9");
  ASSERT_FALSE(counts.has_value());
  EXPECT_TRUE(counts.error().starts_with("error sending request for url (http://127.0.0.1:9/stats.json)"))
      << counts.error();
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(PlayerCountTest, RefusesUnreadableDocumentsWithoutLogging) {
  struct Case {
    std::string body;
    std::string_view content_type;
    std::string_view error;
  };
  constexpr std::string_view json = "application/json";
  constexpr std::string_view not_well_formatted = "JSON was not well-formatted";
  // Anything that is not a single JSON object is not well-formatted: trailing data, an array at
  // the top, a number beyond double range. A well-formed document whose entry does not fit the
  // record is named by its key, and every key is checked, not only zelvo.
  const Case cases[] = {
      {"<html><body>502 Bad Gateway</body></html>", "text/html", not_well_formatted},
      {"", json, not_well_formatted},
      {"[]", json, not_well_formatted},
      {R"([{"zelvo":[1,2]}])", json, not_well_formatted},
      {"{} x", json, not_well_formatted},
      {R"({"zelvo":[1,2]})"
       "{}",
       json, not_well_formatted},
      {R"({"zelvo":[1,2],)", json, not_well_formatted},
      {R"({"zelvo":{"players":1,"servers":2,"x":1e400}})", json, not_well_formatted},
      {R"({"zelvo":{"players":18446744073709551616,"servers":8}})", json,
       "the statistics entry `zelvo` is not valid: invalid type: floating point `18446744073709552000.0`, "
       "expected i32"},
      {R"({"zelvo":[120,8],"other":"offline"})", json,
       R"(the statistics entry `other` is not valid: invalid type: string "offline", expected struct ZELVOServer)"},
      {R"({"zelvo":{"players":1.5,"servers":8}})", json,
       "the statistics entry `zelvo` is not valid: invalid type: floating point `1.5`, expected i32"},
      {R"({"zelvo":{"players":2147483648,"servers":8}})", json,
       "the statistics entry `zelvo` is not valid: invalid value: integer `2147483648`, expected i32"},
      {R"({"zelvo":[120,8,1]})", json,
       "the statistics entry `zelvo` is not valid: invalid length 3, expected fewer elements in array"},
      {R"({"zelvo":{"players":1,"servers":8,"players":2}})", json,
       "the statistics entry `zelvo` is not valid: duplicate field `players`"},
      // A later valid entry does not make up for an earlier invalid one under the same key.
      {R"({"zelvo":[120],"zelvo":[120,8]})", json,
       "the statistics entry `zelvo` is not valid: invalid length 1, expected struct ZELVOServer with 2 "
       "elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    master_.serve("/stats.json", c.body, std::string(c.content_type));
    test::LogCapture capture;
    EXPECT_EQ(fetch(), std::unexpected(std::string(c.error)));
    // None of these failures leaves a log line, so the body is logged only after the whole
    // document and all its entries have been read.
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front();
  }
}

// A master server that answers with megabytes logs a line of a kilobyte, and an error that quotes a
// long value quotes only its start.
TEST_F(PlayerCountTest, KeepsTheLogLineAndTheErrorShortForHugeDocuments) {
  // A 4 MiB name (4 << 20 bytes), far past both the log limit and the quoting limit.
  const std::string name(4 << 20, 'n');
  const std::string body = R"({"other":{"players":1,"servers":1,"name":")" + name + R"("},"zelvo":[120,8]})";
  master_.serve("/stats.json", body);
  test::LogCapture capture;
  EXPECT_EQ(fetch(), (std::pair<std::int32_t, std::uint64_t>{120, 8}));
  const std::string downloaded = "Downloaded " + body;
  ASSERT_FALSE(capture.lines().empty());
  // The log line keeps the first log::max_message_bytes of "Downloaded " plus the body, then "..."
  // and the full size in bytes.
  EXPECT_EQ(capture.lines().front(),
            "INFO zelvo_launcher::utils: " + downloaded.substr(0, log::max_message_bytes) + "... (" +
                std::to_string(downloaded.size()) + " bytes)");

  master_.serve("/stats.json", R"({"zelvo":{"players":")" + name + R"(","servers":8}})");
  // The error quotes only the first records::max_quoted_bytes of the string, followed by its full
  // length, and the rest of the message reads as usual.
  EXPECT_EQ(fetch(), std::unexpected("the statistics entry `zelvo` is not valid: invalid type: string \"" +
                                     name.substr(0, records::max_quoted_bytes) + "\"... (" +
                                     std::to_string(name.size()) + " bytes), expected i32"));
}

}  // namespace
}  // namespace zelvo::core
