/*
 * Maps a request path from the page to one of the embedded files and turns that file back into its
 * bytes and a Content-Type. resolve() cuts off any query or fragment and percent-decodes the path,
 * and it sends a path holding a NUL or a ".." segment straight to the root page. Otherwise it
 * tries, through find(), the exact path, then the ".html" form, then the index form, and falls
 * back to the root page. decompress() makes one brotli call into a buffer sized from the asset's
 * recorded length and reports any other outcome as an error.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/handle.hpp"
#include "telemetry/log.hpp"
#include "text/ascii.hpp"

namespace zelvo::shell {

namespace {

using Decoder = platform::Handle<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// The answer for every request that no other form of its path matches, and for every refused path.
constexpr std::string_view root_page = "/index.html";

// Gives 0 to 15 for a hex digit of either case, and -1 otherwise; percent_decode takes -1 as a
// malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False for a path that must never be matched as given: one with a NUL or a ".." segment.
bool plain(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  // The loop also runs with start == size, so the last segment is checked: "/a/.." splits into "",
  // "a" and "..", and the path is refused.
  while (start <= path.size()) {
    // When no '/' is left, find gives npos, and min clamps it to the size so the segment runs to
    // the end.
    const auto end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

const Asset* AssetTable::find(std::string_view path) const {
  // A page has a few dozen files: a scan is as fast as anything cleverer and needs no ordering.
  const auto it = std::ranges::find(assets, path, &Asset::path);
  return it == assets.end() ? nullptr : &*it;
}

const Asset* AssetTable::resolve(std::string_view request) const {
  // Cuts at the first '?' or '#' before decoding, so an escaped "%3F" stays part of the path. When
  // neither character is present, find_first_of gives npos and substr keeps the whole text.
  request = request.substr(0, request.find_first_of("?#"));
  auto decoded = percent_decode(request);
  // The check runs on the decoded text, so an escaped "%2e%2e" segment or "%00" is refused as
  // well.
  if (!decoded || !plain(*decoded)) {
    return find(root_page);
  }
  std::string path = std::move(*decoded);
  // Table paths are "/"-rooted, so "docs" becomes "/docs" before any lookup.
  if (!path.starts_with('/')) {
    path.insert(path.begin(), '/');
  }
  if (const auto* asset = find(path)) {
    return asset;
  }
  // "/about" may be served "/about.html"; a path ending in '/' skips this form, since it would
  // give "/docs/.html".
  if (!path.ends_with('/')) {
    if (const auto* asset = find(path + ".html")) {
      log::info(log::target::launcher, "asset {} not found, serving {}.html", path, path);
      return asset;
    }
  }
  // "/docs" and "/docs/" both look for "/docs/index.html", and "/" looks for "/index.html".
  if (const auto* asset = find(path + (path.ends_with('/') ? "index.html" : "/index.html"))) {
    return asset;
  }
  return find(root_page);
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::unexpected(fmt::format("asset {}: cannot create a brotli decoder", asset.path));
  }
  // The output buffer is exactly the recorded size, so a stream that decodes to more stops with
  // NEEDS_MORE_OUTPUT rather than growing the buffer.
  std::string content(asset.size, '\0');
  std::size_t available_in = asset.compressed.size();
  const std::uint8_t* next_in = asset.compressed.data();
  std::size_t available_out = content.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(content.data());
  // The whole input and the whole output buffer go in one call; the counters left over tell how
  // far each side got.
  const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // Success with room left means the file was shorter: a size of 100 with 10 bytes unwritten
      // reports 90.
      if (available_out != 0) {
        return std::unexpected(fmt::format("asset {} decompressed to {} bytes, not {}", asset.path,
                                           asset.size - available_out, asset.size));
      }
      // Bytes left after a complete stream are refused rather than ignored.
      if (available_in != 0) {
        return std::unexpected(
            fmt::format("asset {} has {} bytes after its compressed stream", asset.path, available_in));
      }
      return content;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return std::unexpected(
          fmt::format("asset {} decompresses to more than {} bytes", asset.path, asset.size));
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return std::unexpected(fmt::format("asset {}: compressed stream is truncated", asset.path));
    // ERROR, and any result value not listed, falls out of the switch to the decoder's own error
    // text.
    case BROTLI_DECODER_RESULT_ERROR: break;
  }
  return std::unexpected(fmt::format("asset {}: compressed stream is corrupt ({})", asset.path,
                                     BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"gif", "image/gif"},
      {"avif", "image/avif"},
  }};
  // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const auto name = path.substr(path.rfind('/') + 1);
  // Only the last dot counts: "app.min.js" gives "js". "file." gives an empty extension, which
  // matches no entry and falls through to octet-stream.
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot + 1);
    for (const auto& [known, type] : types) {
      if (text::equals_ignoring_case(extension, known)) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // A '%' needs two more characters after it: "ab%4" has only one and gives nullopt.
    if (text.size() - i < 3) {
      return std::nullopt;
    }
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // "%2F" gives 2 * 16 + 15 = 47, the byte '/', so an escaped slash acts as a separator once
    // decoded.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

}  // namespace zelvo::shell
