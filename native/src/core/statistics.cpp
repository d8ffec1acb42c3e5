/*
 * Reads the master server's stats.json into per-game player and server counts.
 * get_server_player_count fetches the text, and read_game_entry parses it whole and checks every
 * value through read_zelvo_server. read_zelvo_server hands an array to read_array and an object to
 * read_object. Only the "zelvo" entry's counts are kept, and every failure comes back as a message
 * text.
 */
#include "core/statistics.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "net/http.hpp"
#include "records/json_read.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {

namespace {

constexpr std::string_view not_well_formatted = "JSON was not well-formatted";

// The game whose counts the launcher shows.
constexpr std::string_view game_key = "zelvo";

std::expected<ZELVOServer, std::string> read_array(simdjson::dom::array array) {
  constexpr std::string_view expected_length = "expected struct ZELVOServer with 2 elements";
  const std::size_t length = array.size();
  // Elements are read in order, so a bad first count is reported before a missing second one.
  if (length == 0) {
    return std::unexpected(fmt::format("invalid length 0, {}", expected_length));
  }
  // The length check above proves that index 0 exists, so reading it unchecked cannot go out of
  // range.
  auto players = records::read_i32(array.at(0).value_unsafe());
  if (!players) {
    return std::unexpected(players.error());
  }
  if (length == 1) {
    return std::unexpected(fmt::format("invalid length 1, {}", expected_length));
  }
  auto servers = records::read_i32(array.at(1).value_unsafe());
  if (!servers) {
    return std::unexpected(servers.error());
  }
  // Extra elements are refused only after both counts have been read: [1, "x", 3] reports the bad
  // count, while [1, 2, 3] gives "invalid length 3".
  if (length > 2) {
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", length));
  }
  return ZELVOServer{*players, *servers};
}

std::expected<ZELVOServer, std::string> read_object(simdjson::dom::object object) {
  std::optional<std::int32_t> players;
  std::optional<std::int32_t> servers;
  // Unknown keys are passed over without reading their values, and a repeated known key fails
  // before its value is read: {"players":1,"players":"x"} reports the duplicate, not the bad
  // value.
  for (auto field : object) {
    std::optional<std::int32_t>* slot = nullptr;
    if (field.key == "players") {
      slot = &players;
    } else if (field.key == "servers") {
      slot = &servers;
    } else {
      continue;
    }
    if (*slot) {
      return std::unexpected(fmt::format("duplicate field `{}`", field.key));
    }
    auto count = records::read_i32(field.value);
    if (!count) {
      return std::unexpected(count.error());
    }
    *slot = *count;
  }
  // A missing players field is reported before a missing servers field, whatever order the keys
  // came in.
  if (!players) {
    return std::unexpected("missing field `players`");
  }
  if (!servers) {
    return std::unexpected("missing field `servers`");
  }
  return ZELVOServer{*players, *servers};
}

// Reads the whole statistics document and gives the game's entry (the last one when the key
// repeats), none when the document has no such entry.
std::expected<std::optional<ZELVOServer>, std::string> read_game_entry(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::object games;
  // A text that does not parse and a root that is not an object both give the same message.
  if (records::parse_json(parser, text).get(root) || root.get_object().get(games)) {
    return std::unexpected(std::string(not_well_formatted));
  }
  std::optional<ZELVOServer> entry;
  // Every value is checked, not only the zelvo entry, so a bad record under any key fails the
  // whole document.
  for (auto field : games) {
    auto record = read_zelvo_server(field.value);
    if (!record) {
      return std::unexpected(
          fmt::format("the statistics entry `{}` is not valid: {}", field.key, record.error()));
    }
    if (field.key == game_key) {
      entry = *record;
    }
  }
  return entry;
}

}  // namespace

std::expected<ZELVOServer, std::string> read_zelvo_server(simdjson::dom::element value) {
  simdjson::dom::array array;
  if (!value.get_array().get(array)) {
    return read_array(array);
  }
  simdjson::dom::object object;
  if (!value.get_object().get(object)) {
    return read_object(object);
  }
  // Anything other than an array or an object is refused with records::invalid_type's message
  // naming the expected struct.
  return std::unexpected(records::invalid_type(value, "struct ZELVOServer"));
}

asio::awaitable<std::expected<std::pair<std::int32_t, std::uint64_t>, std::string>> get_server_player_count(
    net::Runtime& runtime, std::string master_server) {
  auto text =
      co_await net::http::get_text(runtime, master_server + "/stats.json", net::http::TextKind::document);
  if (!text) {
    co_return std::unexpected(text.error());
  }
  auto entry = read_game_entry(*text);
  if (!entry) {
    co_return std::unexpected(entry.error());
  }
  // The body is logged only once it has read as a valid document; fetch and read errors return
  // before anything is logged.
  log::info(log::target::utils, "Downloaded {}", *text);

  const ZELVOServer counts = entry->value_or(ZELVOServer{0, 0});
  log::info(log::target::utils, "total_player_count: {}", counts.players);
  log::info(log::target::utils, "server_count:       {}", counts.servers);
  // Only the server count is checked, because it is cast to uint64 and -1 would wrap to
  // 18446744073709551615; negative players pass through unchanged.
  if (counts.servers < 0) {
    co_return std::unexpected(
        fmt::format("the master server reports a negative server count for zelvo: {}", counts.servers));
  }
  co_return std::pair{counts.players, static_cast<std::uint64_t>(counts.servers)};
}

}  // namespace zelvo::core
