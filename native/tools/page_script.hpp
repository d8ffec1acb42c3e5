#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The page's script bundle, as embed-assets finds it in /index.html: its hash goes into the
// content-security policy that the page is served with.
namespace zelvo::tools {

// The src attribute of the first <script> element in `html` that has one, as written there;
// nullopt when no script element has a src. Comments and the text of script, style, title and
// textarea elements are skipped; attribute values may be double-quoted, single-quoted or bare, and
// names are matched ignoring case. Character references in the value are not decoded.
std::optional<std::string> first_script_source(std::string_view html);

// The table path ("/"-rooted) of the file that `source`, a script src in /index.html, names:
// "./assets/app.js", "assets/app.js" and "/assets/app.js" all give "/assets/app.js". A query or
// fragment is dropped, percent-escapes are decoded, "." and ".." segments are resolved. Fails for
// an empty source, an address with a scheme or host, a malformed escape and a ".." above the root.
std::expected<std::string, std::string> script_asset_path(std::string_view source);

// The content-security-policy source expression of a script: "'sha256-" + the standard base64 of
// the SHA-256 digest of `content` + "'" (53 characters).
std::string script_hash(std::string_view content);

}  // namespace zelvo::tools
