#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "net/runtime.hpp"
#include "records/json_value.hpp"

// Player and server counts that the master server publishes per game (stats.json: an object
// whose keys name games and whose values are ZELVOServer records).
namespace zelvo::core {

struct ZELVOServer {
  std::int32_t players;
  std::int32_t servers;

  bool operator==(const ZELVOServer&) const = default;
};

// Reads one record: an object with the keys "players" and "servers" in any order (each exactly
// once, other keys skipped whatever their value), or an array [players, servers]. Each count is a
// JSON integer in the 32-bit signed range. The error is the reader's message.
std::expected<ZELVOServer, std::string> read_zelvo_server(simdjson::dom::element value);

// GET <master_server>/stats.json (master_server without a trailing slash), the status not
// examined. The body must be one JSON object whose every value is a valid record; of a key given
// twice the later entry counts. Logs "Downloaded <body>" once the document is read, then the
// player and server counts of the "zelvo" entry; a document without that entry counts 0 and 0.
// The result is (players, servers); negative players are passed on as they are. The error is the
// HTTP client's (nothing logged then), "JSON was not well-formatted" for a body that is no JSON
// object, a text naming the entry that is no record, or one saying that the server count is
// negative: such a count has no unsigned value. The request has a document's limits
// (net::HttpLimits).
asio::awaitable<std::expected<std::pair<std::int32_t, std::uint64_t>, std::string>> get_server_player_count(
    net::Runtime& runtime, std::string master_server);

}  // namespace zelvo::core
