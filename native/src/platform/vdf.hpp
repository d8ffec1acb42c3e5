#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace zelvo::platform {

struct VdfStorage;

// One key of a parsed Valve KeyValues ("VDF") text, as Steam writes libraryfolders.vdf and
// appmanifest_*.acf: either a text value or a block of child keys, in file order. A small handle
// into its VdfDocument: valid, with the views it gives, while that document lives (moving the
// document keeps it valid).
class VdfNode {
 public:
  class Children;

  std::string_view key() const;
  // The text of a leaf; empty for a block.
  std::string_view value() const;
  bool is_block() const;

  // The first child whose key equals `key` without regard to ASCII case, as Steam compares keys.
  // None for a leaf.
  std::optional<VdfNode> find(std::string_view key) const;
  // find(key)'s text, if it is a leaf.
  std::optional<std::string_view> text(std::string_view key) const;
  // The keys of a block in file order; none for a leaf.
  Children children() const;

  // The same key of the same document.
  bool operator==(const VdfNode&) const = default;

 private:
  friend class VdfDocument;
  VdfNode(const VdfStorage* storage, std::uint32_t index) : storage_(storage), index_(index) {}

  const VdfStorage* storage_;
  std::uint32_t index_;
};

// The children of a block, as a forward range of VdfNode.
class VdfNode::Children {
 public:
  class iterator {
   public:
    VdfNode operator*() const { return VdfNode(storage_, index_); }
    iterator& operator++();
    bool operator==(const iterator&) const = default;

   private:
    friend class Children;
    iterator(const VdfStorage* storage, std::uint32_t index) : storage_(storage), index_(index) {}
    const VdfStorage* storage_;
    std::uint32_t index_;
  };

  iterator begin() const { return iterator(storage_, first_); }
  iterator end() const;

 private:
  friend class VdfNode;
  Children(const VdfStorage* storage, std::uint32_t first) : storage_(storage), first_(first) {}
  const VdfStorage* storage_;
  std::uint32_t first_;
};

// A parsed KeyValues text. Its memory is proportional to the text: one flat array of fixed-size
// nodes (a few bytes more than the text's own tokens need) and one copy of the decoded token texts.
class VdfDocument {
 public:
  VdfDocument(VdfDocument&&) noexcept;
  VdfDocument& operator=(VdfDocument&&) noexcept;
  ~VdfDocument();

  // A block holding the file's top-level keys.
  VdfNode root() const;
  // Bytes allocated for the document's nodes and texts.
  std::size_t allocated_bytes() const;

 private:
  friend std::optional<VdfDocument> parse_vdf(std::string_view text);
  explicit VdfDocument(std::unique_ptr<VdfStorage> storage);

  std::unique_ptr<VdfStorage> storage_;
};

// Parses a KeyValues text: quoted and unquoted tokens, the escapes \\ \" \n \t, // comments,
// nested blocks, and [$CONDITION] markers (skipped). The document allocates at most 8 bytes for
// each byte of the text, and a few dozen more. None for malformed input (unbalanced braces, a key without
// value, an open quote, nesting deeper than 64), for a text of 4 GiB or more, or when memory runs out; never
// throws.
std::optional<VdfDocument> parse_vdf(std::string_view text);

}  // namespace zelvo::platform
