/*
 * Tests parse_vdf, the reader for VDF key-value text, and the VdfNode view over the tree it
 * returns. Accepted texts are checked by flattening the tree with describe_children, and refused
 * texts by an empty optional. A truncation sweep over exact-size buffers checks that no prefix is
 * read past its end. Further tests cover case-insensitive lookup, leaf and block access, nodes
 * that stay usable after their document moves, the 64-level nesting limit and a bound of 8
 * allocated bytes per byte of text.
 */
#include "platform/vdf.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace zelvo::platform {
namespace {

// A compact picture of a parsed tree: leaves as key="value", blocks as key{...}, siblings
// separated by spaces.
std::string describe_children(VdfNode block) {
  // Recurses once per nesting level. A child with an empty key prints nothing before its "=" or
  // "{", so the input "" "" comes out as ="".
  std::string out;
  for (const VdfNode child : block.children()) {
    if (!out.empty()) {
      out += ' ';
    }
    out += child.key();
    if (child.is_block()) {
      out += '{' + describe_children(child) + '}';
    } else {
      out += "=\"" + std::string(child.value()) + '"';
    }
  }
  return out;
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

// nested_blocks(2) gives "k" {"k" {"leaf" "v"}}: depth blocks keyed k around one leaf, closed by
// depth braces.
std::string nested_blocks(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) {
    text += "\"k\" {";
  }
  text += "\"leaf\" \"v\"";
  text.append(static_cast<std::size_t>(depth), '}');
  return text;
}

struct AcceptCase {
  std::string_view name;
  std::string input;
  std::string expected;
};

TEST(ParseVdf, ReadsWellFormedTexts) {
  const AcceptCase cases[] = {
      {"quoted tokens", R"("key" "value")", R"(key="value")"},
      {"unquoted tokens", "key value", R"(key="value")"},
      {"unquoted tokens ending at braces and quotes", R"(outer{inner"x"})", R"(outer{inner="x"})"},
      {"empty quoted tokens", R"("" "")", R"(="")"},
      {"empty input", "", ""},
      {"only white space and comments", "  \n// nothing here\n\t", ""},
      {"several top-level keys", R"("a" "1" "b" { } "c" "3")", R"(a="1" b{} c="3")"},
      {"duplicate keys in file order", R"("a" "1" "a" "2")", R"(a="1" a="2")"},
      {"escaped backslashes of a Windows path", R"("path" "C:\\Program Files (x86)\\Steam")",
       R"(path="C:\Program Files (x86)\Steam")"},
      {"escaped quote, newline and tab", R"("k" "say \"hi\"\n\tbye")", "k=\"say \"hi\"\n\tbye\""},
      {"an unknown escape kept as written", R"("k" "D:\Games")", R"(k="D:\Games")"},
      {"comments after tokens and on their own lines",
       "// header\n\"a\" // the key\n\"1\" // the value\n\"b\" \"2\"", R"(a="1" b="2")"},
      {"comment markers inside quotes", R"("url" "http://example.com")", R"(url="http://example.com")"},
      {"a comment running to the end of input", "\"a\" \"1\" // no newline", R"(a="1")"},
      {"conditions after values", "\"a\" \"1\" [$WIN32]\n\"a\" \"2\" [!$WIN32&&$LINUX]", R"(a="1" a="2")"},
      {"a condition between key and block", R"("blk" [$LINUX] { "x" "y" })", R"(blk{x="y"})"},
      {"nested blocks", R"("r" { "a" { "b" { "c" "d" } } "e" "f" })", R"(r{a{b{c="d"}} e="f"})"},
      {"CRLF line ends", "\"r\"\r\n{\r\n\t\"a\"\t\t\"1\"\r\n}\r\n", R"(r{a="1"})"},
      {"a UTF-8 byte order mark", "\xEF\xBB\xBF\"a\" \"1\"", R"(a="1")"},
      {"UTF-8 text inside values", "\"name\" \"J\xC3\xA9r\xC3\xB4me\"", "name=\"J\xC3\xA9r\xC3\xB4me\""},
      {"values spanning lines", "\"a\" \"line1\nline2\"", "a=\"line1\nline2\""},
  };
  // The root is always a block holding the top-level keys, even for empty input.
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<VdfDocument> document = parse_vdf(c.input);
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(document->root().is_block());
    EXPECT_EQ(describe_children(document->root()), c.expected);
  }
}

// 64 levels below the root is the deepest nesting accepted. One more is refused in the table
// below.
TEST(ParseVdf, AcceptsBlocksNestedSixtyFourDeep) {
  const std::optional<VdfDocument> document = parse_vdf(nested_blocks(64));
  ASSERT_TRUE(document.has_value());
  std::optional<VdfNode> node = document->root();
  // Each step goes one k deeper; the root itself counts as no level.
  for (int i = 0; i < 64; ++i) {
    node = node->find("k");
    ASSERT_TRUE(node.has_value());
  }
  EXPECT_EQ(node->text("leaf"), "v");
}

struct RefuseCase {
  std::string_view name;
  std::string input;
};

TEST(ParseVdf, RefusesMalformedTexts) {
  const RefuseCase cases[] = {
      {"a block that never closes", R"("r" { "a" "1")"},
      {"an inner block that never closes", R"("r" { "a" { "b" "1" })"},
      {"a closing brace at the top level", R"("a" "1" })"},
      {"a closing brace alone", "}"},
      {"a block without a key", R"({ "a" "1" })"},
      {"a key without value at the end", R"("a" "1" "b")"},
      {"a key without value before a closing brace", R"("r" { "a" })"},
      {"a key followed only by a condition", R"("a" [$WIN32])"},
      {"an open quote at the end", R"("a" "unterminated)"},
      {"an escaped quote leaving the token open", R"("a" "ends with \")"},
      {"a backslash as the last character", "\"a\" \"x\\"},
      {"an open quote in a key", R"("a" "1" "b)"},
      {"a condition that never closes", "\"a\" \"1\" [$WIN32\n\"b\" \"2\""},
      {"blocks nested sixty-five deep", nested_blocks(65)},
      {"blocks nested far deeper than the limit", nested_blocks(100000)},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_vdf(c.input).has_value());
  }
}

// Each prefix is copied into a buffer of exactly its size, so a sanitizer build reports any read
// past the end; the parser must settle every one of them without crashing.
TEST(ParseVdf, SettlesEveryTruncationOfADocumentWithoutReadingPastIt) {
  // The text mixes a BOM, comments, CRLF, conditions, escapes and an unquoted pair, so the sweep
  // cuts inside each kind of token.
  const std::string document =
      "\xEF\xBB\xBF// sample\r\n\"libraryfolders\"\r\n{\r\n\t\"0\" [$LINUX]\r\n\t{\r\n"
      "\t\t\"path\"\t\t\"C:\\\\Steam \\\"x\\\"\"\r\n\t\tunquoted value\r\n"
      "\t\t\"apps\" { \"393100\" \"1\" } [$WIN32]\r\n\t}\r\n}\r\n";
  ASSERT_TRUE(parse_vdf(document).has_value());
  // Cuts after the root key starts and before its block closes leave something open.
  const std::size_t root_key = document.find("\"libraryfolders\"");
  const std::size_t last_brace = document.rfind('}');
  for (std::size_t size = 0; size < document.size(); ++size) {
    // The empty prefix gets a one-byte buffer, but the view passed to the parser has length zero.
    const auto buffer = std::make_unique<char[]>(size == 0 ? 1 : size);
    document.copy(buffer.get(), size);
    const std::optional<VdfDocument> document = parse_vdf(std::string_view(buffer.get(), size));
    // Prefixes ending at or before the root key's opening quote hold only BOM, comment and white
    // space, and are not checked. Cuts from inside the key up to just before the last brace leave
    // something open and must be refused.
    if (size > root_key && size <= last_brace) {
      EXPECT_FALSE(document.has_value()) << "prefix of " << size << " bytes";
    }
  }
}

TEST(VdfNode, FindsKeysWithoutRegardToAsciiCase) {
  const std::optional<VdfDocument> document =
      parse_vdf(R"("LibraryFolders" { "Path" "/first" "path" "/second" "apps" { } })");
  ASSERT_TRUE(document.has_value());
  const VdfNode root = document->root();

  // Lookup folds ASCII case, returns the first of equal keys, and does not match a mere prefix of
  // a key.
  const std::optional<VdfNode> folders = root.find("libraryfolders");
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders, root.find("LIBRARYFOLDERS"));
  EXPECT_EQ(folders->text("PATH"), "/first");  // the first of equal keys
  EXPECT_EQ(root.find("libraryfolder"), std::nullopt);
}

TEST(VdfNode, GivesTextOnlyForLeaves) {
  const std::optional<VdfDocument> document = parse_vdf(R"("leaf" "" "block" { "x" "y" })");
  ASSERT_TRUE(document.has_value());
  const VdfNode root = document->root();
  // text() gives a value only for a leaf, and an empty string still counts as a value. A block or
  // a missing key gives nullopt.
  EXPECT_EQ(root.text("leaf"), "");
  EXPECT_EQ(root.text("block"), std::nullopt);
  EXPECT_EQ(root.text("missing"), std::nullopt);
  const std::optional<VdfNode> leaf = root.find("leaf");
  ASSERT_TRUE(leaf.has_value());
  // A leaf has no children, so find on it fails and its child range is empty.
  EXPECT_EQ(leaf->find("leaf"), std::nullopt);
  EXPECT_EQ(leaf->children().begin(), leaf->children().end());
}

TEST(VdfNode, StaysValidWhenItsDocumentMoves) {
  // The value is too long for a short-string buffer. After the document is moved and the optional
  // reset, the old node must still read the text and compare equal to the node found in the moved
  // document.
  std::optional<VdfDocument> parsed = parse_vdf(R"("a" { "b" "a value longer than a short string buffer" })");
  ASSERT_TRUE(parsed.has_value());
  const std::optional<VdfNode> block = parsed->root().find("a");
  ASSERT_TRUE(block.has_value());
  const VdfDocument moved = std::move(*parsed);
  parsed.reset();
  EXPECT_EQ(block->text("b"), "a value longer than a short string buffer");
  EXPECT_EQ(moved.root().find("a"), block);
}

// Texts made of the smallest keys there are: whatever their shape, the document allocates no more
// than 8 bytes for each byte of text (a map per block took over 30).
TEST(ParseVdf, AllocatesMemoryInProportionToTheText) {
  // One MiB of text is built for each shape.
  constexpr std::size_t kTextBytes = 1 << 20;
  struct Shape {
    std::string_view name;
    std::string unit;
  };
  const Shape shapes[] = {
      {"empty blocks", "a{}"},
      {"blocks nested to the limit", repeated("a{", 63) + repeated("}", 63)},
      {"empty leaves after bare keys", "a\"\""},
      {"bare leaves after empty keys", "\"\"a"},
      {"bare keys and values", "a b "},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string text;
    text.reserve(kTextBytes);
    // Only whole units are appended, so no unit is cut and the text still parses.
    while (text.size() + shape.unit.size() <= kTextBytes) {
      text += shape.unit;
    }
    const std::optional<VdfDocument> document = parse_vdf(text);
    ASSERT_TRUE(document.has_value());
    // The root must have children, which shows the tree being measured was actually built.
    EXPECT_NE(document->root().children().begin(), document->root().children().end());
    EXPECT_LE(document->allocated_bytes(), 8 * text.size()) << "for " << text.size() << " bytes of text";
  }
}

}  // namespace
}  // namespace zelvo::platform
