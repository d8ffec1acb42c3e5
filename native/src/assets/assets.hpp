#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The page's files, compressed with brotli into the executable at build time (embed-assets and
// zelvo_embed_assets() in native/cmake/EmbedAssets.cmake) and decompressed on each request; nothing
// is written to disk. Everything here is read-only data and pure functions: callable from any
// thread.
namespace zelvo::shell {

// One embedded file. `path` is "/"-rooted and "/"-separated ("/index.html", "/assets/app.js");
// `compressed` is its brotli stream and `size` the length of the decompressed file.
struct Asset {
  std::string_view path;
  std::span<const unsigned char> compressed;
  std::size_t size;
};

// A view over a generated table (which lives for the whole program).
struct AssetTable {
  std::span<const Asset> assets;
  // The content-security-policy source expression of the page's script bundle,
  // "'sha256-<base64 of the SHA-256 of the decompressed bundle>'", or empty when /index.html loads
  // no script file.
  std::string_view script_hash;

  // The asset whose path is exactly `path`, or null.
  const Asset* find(std::string_view path) const;

  // The asset that answers a request for `path` (the path part of the request's URI; a query or
  // fragment is ignored, percent-escapes are decoded first). Tried in this order: the path itself;
  // the path with ".html" appended (logged at info level, since a link should name the file);
  // the path followed by "/index.html"; "/index.html". A path that does not decode, holds a NUL
  // or a ".." segment gets "/index.html" directly. Null only when /index.html is absent too.
  const Asset* resolve(std::string_view path) const;
};

// The decompressed content of `asset`. Fails, with a text naming the asset, when its stream is
// corrupt or truncated, or decodes to a length other than `asset.size`.
std::expected<std::string, std::string> decompress(const Asset& asset);

// The Content-Type of a file by the extension of its path (case-insensitive): text types carry
// "; charset=utf-8"; an unknown or missing extension gives "application/octet-stream".
std::string_view content_type(std::string_view path);

// `text` with each "%XX" (two hex digits) replaced by its byte; nullopt when a "%" is not
// followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zelvo::shell
