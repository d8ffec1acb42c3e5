#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashing.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::test {

// A game folder and a local application data folder (XDG_DATA_HOME) of the test's own, with
// helpers to lay out mod files and manifests.
class GameFixture {
 public:
  TempDir game;
  TempDir data;
  ScopedEnv data_env{"XDG_DATA_HOME", data.path().c_str()};

  GameFixture() { std::filesystem::create_directories(data / "app.zelvo.tarnwick"); }

  std::string game_path() const { return game.path().string(); }
  std::filesystem::path local_copy() const { return data / "app.zelvo.tarnwick/files.json"; }

  // Writes a file into the game folder and gives its manifest entry.
  std::vector<std::string> add_file(const std::string& path, std::string_view content,
                                    bool additional = false) {
    write_file(game / path, content);
    return entry(path, content, additional);
  }

  // The manifest entry that `content` at `path` would have.
  std::vector<std::string> entry(const std::string& path, std::string_view content, bool additional = false) {
    TempDir scratch;
    write_file(scratch / "f", content);
    return {path, std::to_string(content.size()), core::hash_file((scratch / "f").string()).value(),
            "2026-01-01", additional ? "true" : "false"};
  }
};

// A manifest text: an array of five-text arrays.
inline std::string manifest_json(const std::vector<std::vector<std::string>>& entries) {
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += i == 0 ? "[" : ",[";
    for (std::size_t j = 0; j < entries[i].size(); ++j) {
      text += j == 0 ? "\"" : ",\"";
      for (char c : entries[i][j]) {
        if (c == '"' || c == '\\') {
          text += '\\';
        }
        text += c;
      }
      text += '"';
    }
    text += "]";
  }
  return text + "]";
}

}  // namespace zelvo::test
