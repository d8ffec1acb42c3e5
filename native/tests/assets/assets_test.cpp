/*
 * Tests for the embedded asset tables: how a request path resolves to an asset, exact lookup,
 * decompression, content types and the window icon. Tables built from hand-made path lists check
 * resolve() and find(), since those look only at paths. Tables generated by the build from test
 * folders and from the launcher's page folder are compared byte for byte with the files on disk. A
 * table's script_hash is recomputed here from the decompressed bundle with libsodium.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "assets/window_icon.hpp"
#include "embedded/zelvo_page_assets.hpp"
#include "embedded/zelvo_test_empty_assets.hpp"
#include "embedded/zelvo_test_page_assets.hpp"
#include "embedded/zelvo_test_plain_assets.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::shell {
namespace {

namespace fs = std::filesystem;

// resolve() and find() look at paths only.
std::vector<Asset> assets_at(std::initializer_list<std::string_view> paths) {
  // Each asset gets an empty compressed span and size 0, so these tables can only be resolved or
  // looked up, never decompressed.
  std::vector<Asset> assets;
  for (const auto path : paths) {
    assets.push_back({path, {}, 0});
  }
  return assets;
}

// Turns a null result into "(none)" so that a missing asset reads clearly in a failed EXPECT_EQ.
std::string_view served(const AssetTable& table, std::string_view request) {
  const auto* asset = table.resolve(request);
  return asset == nullptr ? "(none)" : asset->path;
}

// Shows the fallback order. "/settings" gains ".html", and "/docs" or "/docs/" gains
// "/index.html". A path that matches nothing, such as "/assets", gets "/index.html". Query and
// fragment are dropped, and percent-escapes are decoded in either letter case. A bad escape, a dot
// segment, a NUL byte or an escaped "?" sends the request to the root page rather than to the file
// it seems to name.
TEST(AssetResolve, TriesThePathThenHtmlThenTheFolderIndexThenTheRootPage) {
  const auto assets = assets_at({"/index.html", "/settings.html", "/docs/index.html", "/assets/app.js",
                                 "/with space.txt", "/100%.txt", "/caf\xc3\xa9.txt"});
  const AssetTable table{assets, ""};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/settings", "/settings.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/docs/index", "/docs/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"assets/app.js", "/assets/app.js"},
      {"/assets", "/index.html"},
      {"/assets/", "/index.html"},
      {"/unknown/deep/path/page", "/index.html"},
      {"/assets/app.js?v=2#top", "/assets/app.js"},
      {"/settings?tab=2", "/settings.html"},
      // Percent-escapes are decoded before matching.
      {"/with%20space.txt", "/with space.txt"},
      {"/%61ssets/app%2Ejs", "/assets/app.js"},
      {"/caf%C3%A9.txt", "/caf\xc3\xa9.txt"},
      {"/caf%c3%a9.txt", "/caf\xc3\xa9.txt"},
      {"/100%25.txt", "/100%.txt"},
      {"/settings%3Fx", "/index.html"},
      // What does not decode, or could name something outside the folder, gets the root page.
      {"/100%.txt", "/index.html"},
      {"/settings%", "/index.html"},
      {"/settings%4", "/index.html"},
      {"/%zzsettings", "/index.html"},
      {"/assets/../settings.html", "/index.html"},
      {"/assets/%2E%2E/settings.html", "/index.html"},
      {"/..", "/index.html"},
      {"/docs/..", "/index.html"},
      {"/settings.html%00.js", "/index.html"},
      {"/settings%00", "/index.html"},
  };
  // SCOPED_TRACE names the request in any failure, since all cases share one EXPECT_EQ.
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(served(table, request), expected);
  }
}

// The root page is the last fallback only when the table has one. "/settings" does not reach
// "/settings/other.html", because only ".html" and "/index.html" are ever tried.
TEST(AssetResolve, FallsToTheRootPageWhenThereIsNoHtmlFileAndToNothingWithoutARootPage) {
  const auto with_root = assets_at({"/index.html", "/settings/other.html"});
  EXPECT_EQ(served({with_root, ""}, "/settings"), "/index.html");

  const auto without_root = assets_at({"/settings.html", "/docs/index.html"});
  const AssetTable table{without_root, ""};
  EXPECT_EQ(served(table, "/settings"), "/settings.html");
  EXPECT_EQ(served(table, "/docs/"), "/docs/index.html");
  EXPECT_EQ(served(table, "/"), "(none)");
  EXPECT_EQ(served(table, "/missing"), "(none)");
  // "/settings.html" exists, but a path holding ".." is refused before any match, and with no root
  // page the result is nothing.
  EXPECT_EQ(served(table, "/docs/../settings.html"), "(none)");
}

// An exact hit, a folder index and a miss all stay silent. Only the ".html" fallback writes the
// INFO line, which names both the request and the path served.
TEST(AssetResolve, LogsANoticeOnlyWhenItServesThePathWithHtmlAppended) {
  const auto assets = assets_at({"/index.html", "/settings.html", "/docs/index.html"});
  const AssetTable table{assets, ""};
  test::LogCapture capture;
  table.resolve("/index.html");
  table.resolve("/docs");
  table.resolve("/missing");
  EXPECT_TRUE(capture.lines().empty());
  table.resolve("/settings");
  EXPECT_EQ(
      capture.lines(),
      (std::vector<std::string>{"INFO zelvo_launcher: asset /settings not found, serving /settings.html"}));
}

// find() does no normalising. A missing leading slash, a trailing slash, a dropped extension or
// different letter case each miss, and so does the empty path.
TEST(AssetFind, MatchesWholePathsExactly) {
  const auto assets = assets_at({"/index.html", "/assets/app.js"});
  const AssetTable table{assets, ""};
  EXPECT_EQ(table.find("/assets/app.js"), &assets[1]);
  for (const std::string_view path :
       {"/assets/app", "assets/app.js", "/assets/app.js/", "/ASSETS/app.js", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(table.find(path), nullptr);
  }
}

// Every file below `folder`, read from disk, against the table that the build made of it.
void expect_table_holds_the_folder(const AssetTable& table, const fs::path& folder) {
  // Each regular file becomes "/" plus its path relative to the folder, with forward slashes,
  // which is the form the table uses.
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      on_disk.push_back("/" + entry.path().lexically_relative(folder).generic_string());
    }
  }
  std::vector<std::string> in_table;
  for (const auto& asset : table.assets) {
    in_table.emplace_back(asset.path);
    SCOPED_TRACE(asset.path);
    // The decompressed length must equal the stored size and the bytes must equal the file.
    // relative_path() drops the leading "/" so the join stays inside the folder.
    const auto content = decompress(asset);
    ASSERT_TRUE(content.has_value()) << content.error();
    EXPECT_EQ(content->size(), asset.size);
    EXPECT_EQ(*content, test::read_file(folder / fs::path(asset.path).relative_path()));
  }
  // Both lists are sorted, because neither the table nor the directory walk promises an order; the
  // comparison then finds missing and extra files in either direction.
  std::ranges::sort(on_disk);
  std::ranges::sort(in_table);
  EXPECT_EQ(in_table, on_disk);
}

// The two test folders, the launcher's own page folder and an empty folder that yields a table
// with no assets.
TEST(EmbeddedAssets, HoldEveryFileOfTheirFolderAndDecompressToItsBytes) {
  expect_table_holds_the_folder(embedded::zelvo_test_page_assets(), ZELVO_TEST_DATA_DIR "/shell/page");
  expect_table_holds_the_folder(embedded::zelvo_test_plain_assets(), ZELVO_TEST_DATA_DIR "/shell/no-script");
  expect_table_holds_the_folder(embedded::zelvo_page_assets(), ZELVO_PAGE_DIR);
  EXPECT_TRUE(embedded::zelvo_test_empty_assets().assets.empty());
}

// Builds the quoted "'sha256-<base64>'" text from the SHA-256 of the bundle's decompressed bytes,
// which is the form the table's script_hash is expected to hold. A bundle missing from the table
// records a failure and returns an empty text.
std::string expected_script_hash(const AssetTable& table, std::string_view bundle) {
  const auto* asset = table.find(bundle);
  if (asset == nullptr) {
    ADD_FAILURE() << bundle << " is not in the table";
    return {};
  }
  const auto content = decompress(*asset);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(content->data()), content->size());
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

TEST(EmbeddedAssets, CarryTheHashOfTheBundleThatTheirIndexPageLoads) {
  // The fixture's page names a decoy script in text, a comment and an inline script first.
  const auto page = embedded::zelvo_test_page_assets();
  EXPECT_EQ(page.script_hash, expected_script_hash(page, "/assets/app.js"));
  // "'sha256-" is 8 characters, the base64 of a 32-byte digest is 44, and the closing quote is 1:
  // 8 + 44 + 1 = 53.
  EXPECT_EQ(page.script_hash.size(), 53u);

  // The launcher's page (the placeholder, or the front end that ZELVO_PAGE_DIR names) loads one
  // of its own scripts.
  const auto launcher_page = embedded::zelvo_page_assets();
  // Which script the launcher's page loads depends on the folder it was built from, so any ".js"
  // asset whose hash matches is accepted.
  EXPECT_TRUE(std::ranges::any_of(launcher_page.assets, [&](const Asset& asset) {
    return asset.path.ends_with(".js") &&
           expected_script_hash(launcher_page, asset.path) == launcher_page.script_hash;
  }));

  // A folder with no script bundle gets an empty hash, and so does the empty table.
  EXPECT_EQ(embedded::zelvo_test_plain_assets().script_hash, "");
  EXPECT_EQ(embedded::zelvo_test_empty_assets().script_hash, "");
}

// Six damaged copies of a real bundle: a stored size one too small or one too large, half the
// stream, no stream, one extra trailing byte, and two flipped bytes. Each must fail with an error
// that names the asset's path.
TEST(AssetDecompress, FailsForAStreamThatIsDamagedOrOfAnotherLength) {
  const auto* bundle = embedded::zelvo_test_page_assets().find("/assets/app.js");
  ASSERT_NE(bundle, nullptr);
  std::vector<unsigned char> trailing(bundle->compressed.begin(), bundle->compressed.end());
  trailing.push_back(0);
  std::vector<unsigned char> corrupt(bundle->compressed.begin(), bundle->compressed.end());
  corrupt[0] ^= 0xff;
  corrupt[corrupt.size() / 2] ^= 0xff;
  const Asset cases[] = {
      {bundle->path, bundle->compressed, bundle->size - 1},
      {bundle->path, bundle->compressed, bundle->size + 1},
      {bundle->path, bundle->compressed.first(bundle->compressed.size() / 2), bundle->size},
      {bundle->path, bundle->compressed.first(0), bundle->size},
      {bundle->path, trailing, bundle->size},
      {bundle->path, corrupt, bundle->size},
  };
  for (const auto& asset : cases) {
    SCOPED_TRACE(testing::Message() << asset.compressed.size() << " bytes for " << asset.size);
    const auto content = decompress(asset);
    ASSERT_FALSE(content.has_value());
    EXPECT_NE(content.error().find("/assets/app.js"), std::string::npos) << content.error();
  }
  // The unchanged bundle still decompresses, so each failure above comes from the change made to
  // it.
  EXPECT_TRUE(decompress(*bundle).has_value());
}

// Only the text after the last dot of the last path segment counts, compared without regard to
// case. "/archive.tar.gz" and "/file." fall back to octet-stream, and so does "/assets.js/file",
// whose dot sits in a folder name. "/.html" still counts as HTML.
TEST(AssetContentType, FollowsTheExtensionIgnoringCase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
      {"/assets/app.css", "text/css; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/assets/app.js.map", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/logo.PNG", "image/png"},
      {"/bg.jpg", "image/jpeg"},
      {"/bg.jpeg", "image/jpeg"},
      {"/bg.webp", "image/webp"},
      {"/favicon.ico", "image/x-icon"},
      {"/font.woff", "font/woff"},
      {"/font.woff2", "font/woff2"},
      {"/robots.txt", "text/plain; charset=utf-8"},
      {"/module.wasm", "application/wasm"},
      {"/LICENSE", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/assets.js/file", "application/octet-stream"},
      {"/file.", "application/octet-stream"},
      {"/.html", "text/html; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(content_type(path), type);
  }
}

// 150 × 150 pixels × 4 bytes (RGBA) = 90,000 bytes, and they must equal the committed raw file.
TEST(WindowIcon, IsTheCommittedPictureOf150By150RgbaPixels) {
  const auto pixels = window_icon_rgba();
  ASSERT_EQ(pixels.size(), 90'000u);
  EXPECT_EQ(pixels.size(), static_cast<std::size_t>(window_icon_width * window_icon_height * 4));
  const auto file = test::read_file(ZELVO_ICON_DIR "/window-icon.rgba");
  EXPECT_TRUE(std::ranges::equal(pixels, file,
                                 [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }));
  // Alpha is the fourth byte of each pixel, with rows laid out one after another. For the centre
  // (75, 75) this is (75 × 150 + 75) × 4 + 3 = 45,303.
  const auto alpha = [&](int x, int y) {
    return pixels[static_cast<std::size_t>((y * window_icon_width + x) * 4 + 3)];
  };
  EXPECT_EQ(alpha(0, 0), 0) << "the corners are rounded off";
  EXPECT_EQ(alpha(window_icon_width / 2, window_icon_height / 2), 255);
}

}  // namespace
}  // namespace zelvo::shell
