/*
 * Reads a GameInstall from a JSON value in either of two shapes: an object with the fields
 * game_path and install_type, or a two-element array in that order. It writes a GameInstall back
 * out in the object shape. The install type is accepted as a bare name, or as a map whose single
 * key is that name with a null value. game_install_from_command fetches the gameInstall argument
 * and prefixes any failure with the argument error text; the other readers give only the reason.
 */
#include "records/game_install.hpp"

#include <fmt/format.h>

#include "records/json_read.hpp"
#include "records/quoted.hpp"

namespace zelvo::records {

namespace {

// Names are matched exactly, case included, so "steam" is refused.
std::expected<InstallType, std::string> install_type_named(std::string_view name) {
  if (name == "STEAM") {
    return InstallType::STEAM;
  }
  if (name == "UNKNOWN") {
    return InstallType::UNKNOWN;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected `STEAM` or `UNKNOWN`", name));
}

std::expected<std::string, std::string> read_game_path(simdjson::dom::element value) {
  std::string_view text;
  if (value.get_string().get(text)) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return std::string(text);
}

// Fields other than these two are ignored, and each of the two may appear only once. A missing
// game_path is reported before a missing install_type.
std::expected<GameInstall, std::string> read_object(simdjson::dom::object object) {
  std::optional<std::string> game_path;
  std::optional<InstallType> install_type;
  for (auto field : object) {
    if (field.key == "game_path") {
      if (game_path) {
        return std::unexpected("duplicate field `game_path`");
      }
      auto path = read_game_path(field.value);
      if (!path) {
        return std::unexpected(path.error());
      }
      game_path = std::move(*path);
    } else if (field.key == "install_type") {
      if (install_type) {
        return std::unexpected("duplicate field `install_type`");
      }
      auto type = visit_install_type_variant(field.value);
      if (!type) {
        return std::unexpected(type.error());
      }
      install_type = *type;
    }
  }
  if (!game_path) {
    return std::unexpected("missing field `game_path`");
  }
  if (!install_type) {
    return std::unexpected("missing field `install_type`");
  }
  return GameInstall{std::move(*game_path), *install_type};
}

// Checks run in element order. [5] fails on the type of element 0 before its length of 1 is
// reported, and ["p","X",true] fails on the unknown variant X before its length of 3.
std::expected<GameInstall, std::string> read_array(simdjson::dom::array array) {
  constexpr std::string_view expected_length = "expected struct GameInstall with 2 elements";
  const size_t length = array.size();
  if (length == 0) {
    return std::unexpected(fmt::format("invalid length 0, {}", expected_length));
  }
  // Index 0 lies within the array, since its length is at least 1 here.
  auto path = read_game_path(array.at(0).value_unsafe());
  if (!path) {
    return std::unexpected(path.error());
  }
  if (length == 1) {
    return std::unexpected(fmt::format("invalid length 1, {}", expected_length));
  }
  auto type = visit_install_type_variant(array.at(1).value_unsafe());
  if (!type) {
    return std::unexpected(type.error());
  }
  if (length > 2) {
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", length));
  }
  return GameInstall{std::move(*path), *type};
}

}  // namespace

std::expected<InstallType, std::string> visit_install_type_variant(simdjson::dom::element value) {
  std::string_view name;
  // A bare name: "STEAM" gives STEAM.
  if (!value.get_string().get(name)) {
    return install_type_named(name);
  }
  simdjson::dom::object object;
  if (!value.get_object().get(object)) {
    // {"UNKNOWN": null} gives UNKNOWN. {} or a map with two keys is refused before any name is
    // read, and the name is checked before its value, so {"X": 1} reports the unknown variant.
    if (object.size() != 1) {
      return std::unexpected("invalid value: map, expected map with a single key");
    }
    auto field = *object.begin();
    auto type = install_type_named(field.key);
    if (!type) {
      return type;
    }
    if (!field.value.is_null()) {
      return std::unexpected(invalid_type(field.value, "unit"));
    }
    return type;
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

std::expected<GameInstall, std::string> deserialize_game_install(simdjson::dom::element value) {
  simdjson::dom::object object;
  if (!value.get_object().get(object)) {
    return read_object(object);
  }
  simdjson::dom::array array;
  if (!value.get_array().get(array)) {
    return read_array(array);
  }
  return std::unexpected(invalid_type(value, "struct GameInstall"));
}

std::expected<GameInstall, std::string> game_install_from_command(const Arguments& arguments,
                                                                  std::string_view command) {
  constexpr std::string_view key = "gameInstall";
  auto value = arguments.require(command, key);
  if (!value) {
    return std::unexpected(invalid_args(key, command, value.error()));
  }
  auto install = deserialize_game_install(*value);
  if (!install) {
    return std::unexpected(invalid_args(key, command, install.error()));
  }
  return install;
}

// The doubled braces are fmt's escape for literal braces. The result is {"game_path":<quoted
// path>,"install_type":"STEAM"} (or "UNKNOWN"), the object shape that read_object accepts.
std::string serialize_game_install(const GameInstall& install) {
  return fmt::format(R"({{"game_path":{},"install_type":{}}})", json_quoted(install.game_path),
                     json_quoted(fmt_install_type(install.install_type)));
}

// Any value other than STEAM is written as UNKNOWN.
std::string_view fmt_install_type(InstallType type) {
  return type == InstallType::STEAM ? "STEAM" : "UNKNOWN";
}

// Produces multi-line text with four-space indents and a comma after the last field, with the path
// quoted by debug_quoted.
std::string fmt_game_install(const GameInstall& install) {
  return fmt::format("GameInstall {{\n    game_path: {},\n    install_type: {},\n}}",
                     debug_quoted(install.game_path), fmt_install_type(install.install_type));
}

}  // namespace zelvo::records
