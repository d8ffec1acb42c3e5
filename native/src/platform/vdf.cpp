#include "platform/vdf.hpp"

#include <cstddef>
#include <new>
#include <utility>

namespace zelvo::platform {

namespace {

// Blocks nested deeper than this are refused, which also bounds the parser's recursion.
constexpr int kMaxDepth = 64;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

enum class TokenKind { kString, kOpen, kClose, kCondition, kEnd, kError };

struct Token {
  TokenKind kind;
  std::string text;  // the decoded text of a kString
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {
    if (text_.starts_with(kUtf8Bom)) {
      pos_ = kUtf8Bom.size();
    }
  }

  Token next() {
    skip_space_and_comments();
    if (pos_ >= text_.size()) {
      return {TokenKind::kEnd, {}};
    }
    switch (text_[pos_]) {
      case '{': ++pos_; return {TokenKind::kOpen, {}};
      case '}': ++pos_; return {TokenKind::kClose, {}};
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

  // A "..." token. Unknown escapes are kept as written, so Windows paths that were saved with
  // single backslashes still read back unchanged.
  Token quoted() {
    ++pos_;
    std::string text;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') {
        return {TokenKind::kString, std::move(text)};
      }
      if (c != '\\') {
        text.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) {
        break;
      }
      const char escaped = text_[pos_++];
      switch (escaped) {
        case '\\': text.push_back('\\'); break;
        case '"': text.push_back('"'); break;
        case 'n': text.push_back('\n'); break;
        case 't': text.push_back('\t'); break;
        default:
          text.push_back('\\');
          text.push_back(escaped);
          break;
      }
    }
    return {TokenKind::kError, {}};
  }

  // A [$CONDITION] marker; it has to close on its own line.
  Token condition() {
    const std::size_t end = text_.find_first_of("]\n", pos_);
    if (end == std::string_view::npos || text_[end] != ']') {
      return {TokenKind::kError, {}};
    }
    pos_ = end + 1;
    return {TokenKind::kCondition, {}};
  }

  // A bare token: it runs up to white space, a quote or a brace.
  Token unquoted() {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_space(c) || c == '"' || c == '{' || c == '}') {
        break;
      }
      ++pos_;
    }
    return {TokenKind::kString, std::string(text_.substr(start, pos_ - start))};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads keys into `block` up to its closing brace, or up to the end of the input for the top
// level (depth 0).
bool parse_block(Lexer& lexer, VdfNode& block, int depth) {
  for (;;) {
    Token key = lexer.next();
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

    VdfNode node;
    node.key = std::move(key.text);
    if (value.kind == TokenKind::kString) {
      node.value = std::move(value.text);
    } else if (value.kind == TokenKind::kOpen) {
      if (depth + 1 > kMaxDepth) {
        return false;
      }
      node.is_block = true;
      if (!parse_block(lexer, node, depth + 1)) {
        return false;
      }
    } else {
      return false;
    }
    block.children.push_back(std::move(node));
  }
}

}  // namespace

const VdfNode* VdfNode::find(std::string_view wanted) const {
  for (const VdfNode& child : children) {
    if (equals_ascii_case(child.key, wanted)) {
      return &child;
    }
  }
  return nullptr;
}

std::optional<std::string_view> VdfNode::text(std::string_view wanted) const {
  const VdfNode* child = find(wanted);
  if (child == nullptr || child->is_block) {
    return std::nullopt;
  }
  return std::string_view(child->value);
}

std::optional<VdfNode> parse_vdf(std::string_view text) {
  try {
    Lexer lexer(text);
    VdfNode root;
    root.is_block = true;
    if (!parse_block(lexer, root, 0)) {
      return std::nullopt;
    }
    return root;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace zelvo::platform
