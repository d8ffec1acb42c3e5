/*
 * Checks the page tools. first_script_source finds the src of the first script element that has
 * one, while skipping comments, quoted values and raw-text elements. script_asset_path turns that
 * src into a path inside the page's own files or refuses it, and script_hash gives its CSP hash
 * source. The embed tool, run as a program, exits with 1 for a missing folder or script and with 2
 * for a name that is no identifier.
 */
#include "tools/page_script.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::tools {
namespace {

TEST(FirstScriptSource, IsTheSrcOfTheFirstScriptElementThatHasOne) {
  // The value comes back as written, unresolved. An empty src gives an empty string rather than
  // nullopt, and an unclosed comment or script hides everything after it.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {R"(<script type="module" src="/assets/app.js"></script>)", "/assets/app.js"},
      {R"(<script type="module" crossorigin src="./assets/index-4f2a.js"></script>)",
       "./assets/index-4f2a.js"},
      {"<script src='/a.js'></script>", "/a.js"},
      {"<script src=/a.js></script>", "/a.js"},
      {"<script src=/a.js>", "/a.js"},
      {R"(<SCRIPT SRC="/a.js"></SCRIPT>)", "/a.js"},
      {"<script\n  src = \"/a.js\"\n></script>", "/a.js"},
      {R"(<script src="/a.js" src="/b.js"></script>)", "/a.js"},
      {R"(<script src="/a.js" />)", "/a.js"},
      {R"(<script src="/a.js"></script><script src="/b.js"></script>)", "/a.js"},
      {R"(<script src=""></script>)", ""},
      // A script without src is skipped, and so is the text inside it.
      {R"(<script>let s = "<script src='/x.js'>";</script><script src="/a.js"></script>)", "/a.js"},
      {R"(<script>if (a</script) {}</script><script src="/a.js">)", "/a.js"},
      // Attributes that merely end in "src", and other elements' src.
      {R"(<script data-src="/x.js" src="/a.js"></script>)", "/a.js"},
      {R"(<img src="/x.png"><script src="/a.js"></script>)", "/a.js"},
      {R"(<scripts src="/x.js"></scripts><script src="/a.js"></script>)", "/a.js"},
      // Markup in comments, quoted attribute values and raw-text elements is not markup.
      {R"(<!-- <script src="/x.js"></script> --><script src="/a.js"></script>)", "/a.js"},
      {R"(<meta content="<script src='/x.js'>"><script src="/a.js"></script>)", "/a.js"},
      {R"(<link title='>' href="x"><script src="/a.js"></script>)", "/a.js"},
      {R"(<title><script src="/x.js"></title><script src="/a.js"></script>)", "/a.js"},
      {R"(<style>p::after { content: "<script src=/x.js>" }</style><script src="/a.js">)", "/a.js"},
      {R"(<textarea><script src="/x.js"></textarea ><script src="/a.js">)", "/a.js"},
      // None.
      {"", std::nullopt},
      {"<!doctype html><html><body><p>1 < 2</p></body></html>", std::nullopt},
      {"<script>inline()</script>", std::nullopt},
      {R"(<!-- <script src="/x.js"> unterminated)", std::nullopt},
      {R"(<script>never closed <script src="/x.js">)", std::nullopt},
  };
  for (const auto& [html, source] : cases) {
    SCOPED_TRACE(html);
    EXPECT_EQ(first_script_source(html), source);
  }
}

TEST(ScriptAssetPath, ResolvesTheSourceAgainstTheRoot) {
  // Surrounding whitespace, query and fragment are dropped, dot segments are resolved and percent
  // escapes are decoded; a relative source is taken from the root.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/assets/app.js", "/assets/app.js"},          {"./assets/app.js", "/assets/app.js"},
      {"assets/app.js", "/assets/app.js"},           {"  ./assets/app.js\n", "/assets/app.js"},
      {"/assets/app.js?v=3#main", "/assets/app.js"}, {"/assets/./lib/../app.js", "/assets/app.js"},
      {"/assets/my%20app.js", "/assets/my app.js"},  {"app.js", "/app.js"},
  };
  for (const auto& [source, path] : cases) {
    SCOPED_TRACE(source);
    const auto resolved = script_asset_path(source);
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(*resolved, path);
  }
  // Refused: empty or blank text, a bare query, a scheme or a protocol-relative host, a bad
  // percent escape, and a path whose .. climbs above the root.
  for (const std::string_view source :
       {"", " ", "?v=1", "https://cdn.example/app.js", "//cdn.example/app.js", "data:text/javascript,1",
        "/assets/app%zz.js", "../app.js", "/assets/../../app.js"}) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(script_asset_path(source).has_value());
  }
}

TEST(ScriptHash, IsTheBase64Sha256AsACspSourceExpression) {
  // Known answers of SHA-256.
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// Runs the embed tool with an input folder, an output folder and a name, which defaults to page.
test::ProcessResult embed(const std::filesystem::path& input, const std::filesystem::path& output,
                          std::string name = "page") {
  return test::run_process({ZELVO_EMBED_ASSETS_PATH, input.string(), output.string(), std::move(name)});
}

TEST(EmbedAssetsTool, RefusesAPageWhoseScriptIsNotAmongItsFiles) {
  test::TempDir folder;
  test::write_file(folder / "page/index.html", R"(<script type="module" src="./assets/gone.js"></script>)");
  test::write_file(folder / "page/assets/app.js", "1");
  auto result = embed(folder / "page", folder / "out");
  EXPECT_EQ(result.exit_code, 1);
  // The error names the resolved path, /assets/gone.js, rather than the ./assets/gone.js written
  // in the page.
  EXPECT_NE(result.err.find("/assets/gone.js"), std::string::npos) << result.err;

  // This overwrites the same index.html; the remote src fails to resolve, and the error quotes it
  // as written.
  test::write_file(folder / "page/index.html", R"(<script src="https://cdn.example/app.js"></script>)");
  result = embed(folder / "page", folder / "out");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("https://cdn.example/app.js"), std::string::npos) << result.err;
}

TEST(EmbedAssetsTool, RefusesAMissingFolderAndANameThatIsNoIdentifier) {
  test::TempDir folder;
  // A missing input folder exits with 1, the same code as a missing script.
  EXPECT_EQ(embed(folder / "missing", folder / "out").exit_code, 1);
  std::filesystem::create_directories(folder / "page");
  // A hyphen or an empty name exits with 2. An underscored name passes, and a page folder with no
  // files embeds without error.
  EXPECT_EQ(embed(folder / "page", folder / "out", "page-assets").exit_code, 2);
  EXPECT_EQ(embed(folder / "page", folder / "out", "").exit_code, 2);
  EXPECT_EQ(embed(folder / "page", folder / "out", "page_assets").exit_code, 0);
}

}  // namespace
}  // namespace zelvo::tools
