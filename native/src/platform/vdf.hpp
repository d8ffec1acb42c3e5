#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::platform {

// One key of a Valve KeyValues ("VDF") text file, as Steam writes libraryfolders.vdf and
// appmanifest_*.acf: either a text value or a block of child keys, in file order.
struct VdfNode {
  std::string key;
  std::string value;              // the text of a leaf; empty for a block
  std::vector<VdfNode> children;  // the keys of a block
  bool is_block = false;

  // The first child whose key equals `key` without regard to ASCII case, as Steam compares keys.
  const VdfNode* find(std::string_view key) const;
  // find(key)'s text, if it is a leaf.
  std::optional<std::string_view> text(std::string_view key) const;
};

// Parses a KeyValues text: quoted and unquoted tokens, the escapes \\ \" \n \t, // comments,
// nested blocks, and [$CONDITION] markers (skipped). The result is a block holding the file's
// top-level keys. None for malformed input (unbalanced braces, a key without value, an open
// quote, nesting deeper than 64); never throws.
std::optional<VdfNode> parse_vdf(std::string_view text);

}  // namespace zelvo::platform
