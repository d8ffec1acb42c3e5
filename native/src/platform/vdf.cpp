#include "platform/vdf.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "text/ascii.hpp"

namespace zelvo::platform {

// The nodes of a document in one array, the root first; every text a key or leaf holds lies in
// `texts`, decoded.
struct VdfStorage {
  // The largest index or offset marks "none", and the largest text size a block.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::uint32_t kBlock = UINT32_MAX;

  struct Node {
    std::uint32_t key_offset;
    std::uint32_t key_size;
    std::uint32_t text_offset;  // a leaf's text; for a block, the index of its first child
    std::uint32_t text_size;    // kBlock for a block
    std::uint32_t next_sibling;
  };

  std::string_view text(std::uint32_t offset, std::uint32_t size) const {
    return std::string_view(texts).substr(offset, size);
  }

  std::string texts;
  std::vector<Node> nodes;
};

namespace {

// Blocks nested deeper than this are refused, which also bounds the parser's recursion.
constexpr int kMaxDepth = 64;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Every key with its value takes at least three bytes of text ("a{}", "a\"\"", "\"\"a"), so a
// text of n bytes holds at most n / 3 keys besides the root: the node array is reserved at that
// bound once and never grows by copying.
constexpr std::size_t kMinBytesPerKey = 3;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

enum class TokenKind { kString, kOpen, kClose, kCondition, kEnd, kError };

struct Token {
  TokenKind kind;
  std::uint32_t offset = 0;  // where a kString's decoded text starts in the document's texts
  std::uint32_t size = 0;
};

// Reads tokens from `text` and appends the decoded text of each string token to `out`. `out`
// never grows past the size of `text`, since decoding only shortens a token.
class Lexer {
 public:
  Lexer(std::string_view text, std::string& out) : text_(text), out_(out) {
    if (text_.starts_with(kUtf8Bom)) {
      pos_ = kUtf8Bom.size();
    }
  }

  Token next() {
    skip_space_and_comments();
    if (pos_ >= text_.size()) {
      return {TokenKind::kEnd};
    }
    switch (text_[pos_]) {
      case '{': ++pos_; return {TokenKind::kOpen};
      case '}': ++pos_; return {TokenKind::kClose};
      case '"': return quoted();
      case '[': return condition();
      default: return unquoted();
    }
  }

 private:
  void skip_space_and_comments() {
    while (pos_ < text_.size()) {
      if (is_space(text_[pos_])) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        const std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        return;
      }
    }
  }

  Token string_since(std::size_t start) const {
    return {TokenKind::kString, static_cast<std::uint32_t>(start),
            static_cast<std::uint32_t>(out_.size() - start)};
  }

  // A "..." token. Unknown escapes are kept as written, so Windows paths that were saved with
  // single backslashes still read back unchanged.
  Token quoted() {
    ++pos_;
    const std::size_t start = out_.size();
    while (pos_ < text_.size()) {
      const std::size_t stop = text_.find_first_of("\"\\", pos_);
      if (stop == std::string_view::npos) {
        break;
      }
      out_.append(text_.substr(pos_, stop - pos_));
      pos_ = stop + 1;
      if (text_[stop] == '"') {
        return string_since(start);
      }
      if (pos_ >= text_.size()) {
        break;
      }
      const char escaped = text_[pos_++];
      switch (escaped) {
        case '\\': out_.push_back('\\'); break;
        case '"': out_.push_back('"'); break;
        case 'n': out_.push_back('\n'); break;
        case 't': out_.push_back('\t'); break;
        default:
          out_.push_back('\\');
          out_.push_back(escaped);
          break;
      }
    }
    return {TokenKind::kError};
  }

  // A [$CONDITION] marker; it has to close on its own line.
  Token condition() {
    const std::size_t end = text_.find_first_of("]\n", pos_);
    if (end == std::string_view::npos || text_[end] != ']') {
      return {TokenKind::kError};
    }
    pos_ = end + 1;
    return {TokenKind::kCondition};
  }

  // A bare token: it runs up to white space, a quote or a brace.
  Token unquoted() {
    const std::size_t begin = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_space(c) || c == '"' || c == '{' || c == '}') {
        break;
      }
      ++pos_;
    }
    const std::size_t start = out_.size();
    out_.append(text_.substr(begin, pos_ - begin));
    return string_since(start);
  }

  std::string_view text_;
  std::string& out_;
  std::size_t pos_ = 0;
};

// Reads keys into the block at `block` up to its closing brace, or up to the end of the input for
// the top level (depth 0). Nodes are addressed by index: the array may not be relied on to stay
// in place while it is appended to.
bool parse_block(Lexer& lexer, VdfStorage& storage, std::uint32_t block, int depth) {
  std::uint32_t last_child = VdfStorage::kNone;
  for (;;) {
    const Token key = lexer.next();
    switch (key.kind) {
      case TokenKind::kEnd: return depth == 0;
      case TokenKind::kClose: return depth > 0;
      case TokenKind::kCondition: continue;  // the marker of the previous key
      case TokenKind::kOpen:
      case TokenKind::kError: return false;
      case TokenKind::kString: break;
    }

    Token value = lexer.next();
    while (value.kind == TokenKind::kCondition) {  // "key" [$X] { ... }
      value = lexer.next();
    }

    VdfStorage::Node node{key.offset, key.size, 0, 0, VdfStorage::kNone};
    if (value.kind == TokenKind::kString) {
      node.text_offset = value.offset;
      node.text_size = value.size;
    } else if (value.kind == TokenKind::kOpen) {
      if (depth + 1 > kMaxDepth) {
        return false;
      }
      node.text_offset = VdfStorage::kNone;  // no child yet
      node.text_size = VdfStorage::kBlock;
    } else {
      return false;
    }

    const auto index = static_cast<std::uint32_t>(storage.nodes.size());
    storage.nodes.push_back(node);
    if (last_child == VdfStorage::kNone) {
      storage.nodes[block].text_offset = index;
    } else {
      storage.nodes[last_child].next_sibling = index;
    }
    last_child = index;
    if (node.text_size == VdfStorage::kBlock && !parse_block(lexer, storage, index, depth + 1)) {
      return false;
    }
  }
}

}  // namespace

std::string_view VdfNode::key() const {
  const VdfStorage::Node& node = storage_->nodes[index_];
  return storage_->text(node.key_offset, node.key_size);
}

std::string_view VdfNode::value() const {
  const VdfStorage::Node& node = storage_->nodes[index_];
  return is_block() ? std::string_view() : storage_->text(node.text_offset, node.text_size);
}

bool VdfNode::is_block() const {
  return storage_->nodes[index_].text_size == VdfStorage::kBlock;
}

std::optional<VdfNode> VdfNode::find(std::string_view wanted) const {
  for (VdfNode child : children()) {
    if (text::equals_ignoring_case(child.key(), wanted)) {
      return child;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> VdfNode::text(std::string_view wanted) const {
  const std::optional<VdfNode> child = find(wanted);
  if (!child || child->is_block()) {
    return std::nullopt;
  }
  return child->value();
}

VdfNode::Children VdfNode::children() const {
  return Children(storage_, is_block() ? storage_->nodes[index_].text_offset : VdfStorage::kNone);
}

VdfNode::Children::iterator& VdfNode::Children::iterator::operator++() {
  index_ = storage_->nodes[index_].next_sibling;
  return *this;
}

VdfNode::Children::iterator VdfNode::Children::end() const {
  return iterator(storage_, VdfStorage::kNone);
}

VdfDocument::VdfDocument(std::unique_ptr<VdfStorage> storage) : storage_(std::move(storage)) {}
VdfDocument::VdfDocument(VdfDocument&&) noexcept = default;
VdfDocument& VdfDocument::operator=(VdfDocument&&) noexcept = default;
VdfDocument::~VdfDocument() = default;

VdfNode VdfDocument::root() const {
  return VdfNode(storage_.get(), 0);
}

std::size_t VdfDocument::allocated_bytes() const {
  return storage_->nodes.capacity() * sizeof(VdfStorage::Node) + storage_->texts.capacity();
}

std::optional<VdfDocument> parse_vdf(std::string_view text) {
  // Offsets and node indexes are 32-bit, with the largest value kept as a marker.
  if (text.size() >= VdfStorage::kNone) {
    return std::nullopt;
  }
  try {
    auto storage = std::make_unique<VdfStorage>();
    storage->texts.reserve(text.size());
    storage->nodes.reserve(text.size() / kMinBytesPerKey + 1);
    storage->nodes.push_back({0, 0, VdfStorage::kNone, VdfStorage::kBlock, VdfStorage::kNone});
    Lexer lexer(text, storage->texts);
    if (!parse_block(lexer, *storage, 0, 0)) {
      return std::nullopt;
    }
    return VdfDocument(std::move(storage));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace zelvo::platform
