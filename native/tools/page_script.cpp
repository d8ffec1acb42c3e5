/*
 * Finds the page's script bundle in /index.html and turns it into a content-security-policy hash.
 * first_script_source scans the HTML with a small tokenizer: it skips comments, reads start tags
 * with read_start_tag, and jumps over the text of raw-text elements with find_end_tag, so
 * markup-like text inside them is ignored. script_asset_path turns a src of the kind that
 * first_script_source returns into a "/"-rooted path. script_hash digests content with libsodium's
 * SHA-256 and standard base64.
 */
#include "tools/page_script.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "assets/assets.hpp"
#include "text/ascii.hpp"

namespace zelvo::tools {

namespace {

// The HTML whitespace characters; the inline sets below are this one plus "/", ">" or "=".
constexpr std::string_view blanks = " \t\n\f\r";

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

using text::equals_ignoring_case;

// The elements whose content is text, not markup: a "<script" inside one starts no element.
bool holds_raw_text(std::string_view name) {
  for (std::string_view element : {"script", "style", "title", "textarea"}) {
    if (equals_ignoring_case(name, element)) {
      return true;
    }
  }
  return false;
}

// name and src are views into the html given to read_start_tag, so they live only as long as that
// text.
struct StartTag {
  std::string_view name;
  std::optional<std::string_view> src;
  std::size_t end;  // just past the closing ">", or the end of the text
};

// Reads the start tag whose "<" is at `at` (a letter follows it).
StartTag read_start_tag(std::string_view html, std::size_t at) {
  StartTag tag{};
  std::size_t i = at + 1;
  // std::min turns npos into html.size(). For "<script src='a.js'>" at 0 the name is "script",
  // name_end 7, and the tag ends at 19.
  const auto name_end = std::min(html.find_first_of(" \t\n\f\r/>", i), html.size());
  tag.name = html.substr(i, name_end - i);
  i = name_end;
  while (i < html.size()) {
    // Skipping "/" lets a self-closing "/>" end the tag like ">".
    i = html.find_first_not_of(" \t\n\f\r/", i);
    if (i == std::string_view::npos) {
      break;
    }
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    // Searching from i + 1 puts the first character into the name even when it is "=".
    const auto attribute_end = std::min(html.find_first_of(" \t\n\f\r/>=", i + 1), html.size());
    const auto attribute = html.substr(i, attribute_end - i);
    std::string_view value;
    i = std::min(html.find_first_not_of(blanks, attribute_end), html.size());
    if (i < html.size() && html[i] == '=') {
      i = std::min(html.find_first_not_of(blanks, i + 1), html.size());
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        // An unclosed quote takes the rest of the text, and i becomes html.size(), so end is the
        // text's end.
        const auto close = std::min(html.find(html[i], i + 1), html.size());
        value = html.substr(i + 1, close - i - 1);
        i = std::min(close + 1, html.size());
      } else {
        const auto value_end = std::min(html.find_first_of(" \t\n\f\r>", i), html.size());
        value = html.substr(i, value_end - i);
        i = value_end;
      }
    }
    // The first of repeated attributes counts, as in a browser.
    if (!tag.src && equals_ignoring_case(attribute, "src")) {
      tag.src = value;
    }
  }
  tag.end = html.size();
  return tag;
}

// Where the end tag "</name" of a raw-text element starts, at or after `from`.
std::size_t find_end_tag(std::string_view html, std::string_view name, std::size_t from) {
  for (auto i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    const auto after = i + 2 + name.size();
    // substr clamps at the end. The character after the name must be a separator or the end, so
    // "</scripts" does not close "script".
    if (equals_ignoring_case(html.substr(i + 2, name.size()), name) &&
        (after >= html.size() ||
         std::string_view(" \t\n\f\r/>").find(html[after]) != std::string_view::npos)) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> first_script_source(std::string_view html) {
  std::size_t i = 0;
  // Each branch moves i past the "<" it found. Unterminated comments, raw text or declarations end
  // the search with nullopt.
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const auto rest = html.substr(i);
    if (rest.starts_with("<!--")) {
      const auto end = html.find("-->", i + 4);
      if (end == std::string_view::npos) {
        return std::nullopt;
      }
      i = end + 3;
    } else if (rest.size() > 1 && is_letter(rest[1])) {
      const auto tag = read_start_tag(html, i);
      // A script without src falls through, so its text is skipped as raw text and a "<script src"
      // written inside it is never taken.
      if (equals_ignoring_case(tag.name, "script") && tag.src) {
        return std::string(*tag.src);
      }
      i = tag.end;
      if (holds_raw_text(tag.name)) {
        i = find_end_tag(html, tag.name, i);
        if (i == std::string_view::npos) {
          return std::nullopt;
        }
      }
    } else if (rest.starts_with("</") || rest.starts_with("<!") || rest.starts_with("<?")) {
      i = html.find('>', i);
      if (i == std::string_view::npos) {
        return std::nullopt;
      }
    } else {
      // A "<" not followed by a letter, "/", "!" or "?" is plain text, as in "a < b".
      ++i;
    }
  }
  return std::nullopt;
}

std::expected<std::string, std::string> script_asset_path(std::string_view source) {
  const auto first = source.find_first_not_of(blanks);
  source = first == std::string_view::npos
               ? std::string_view{}
               : source.substr(first, source.find_last_not_of(blanks) - first + 1);
  // "app.js?v=2#top" becomes "app.js".
  source = source.substr(0, source.find_first_of("?#"));
  if (source.empty()) {
    return std::unexpected("the script's src names no file");
  }
  const auto colon = source.find(':');
  if (source.starts_with("//") || (colon != std::string_view::npos && colon < source.find('/'))) {
    return std::unexpected("the script " + std::string(source) + " is not a file of the page");
  }
  // Decoding comes before splitting, so "%2e%2e" counts as ".." and "%2F" as a separator.
  const auto decoded = shell::percent_decode(source);
  if (!decoded) {
    return std::unexpected("the script " + std::string(source) + " has a malformed percent-escape");
  }
  // Resolved against the page's folder, the root.
  std::vector<std::string_view> segments;
  std::string_view rest = *decoded;
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
  }
  // "./assets/../app.js" gives segments ["app.js"] and so "/app.js".
  while (true) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    if (segment == "..") {
      if (segments.empty()) {
        return std::unexpected("the script " + std::string(source) + " lies above the page's root");
      }
      segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (const auto segment : segments) {
    path += '/';
    path += segment;
  }
  // A source whose segments all cancel, such as "a/..", gives "/".
  return path.empty() ? "/" : path;
}

std::string script_hash(std::string_view content) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // The length includes the terminating NUL: 32 digest bytes take 44 base64 characters, and with
  // the quotes and "sha256-" the result has 53.
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

}  // namespace zelvo::tools
