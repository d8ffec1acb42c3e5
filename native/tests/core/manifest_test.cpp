/*
 * Tests for reading the manifest, a JSON array of file records that are arrays of four or five
 * strings or objects, and for the error text each refused shape gives. They also check that the
 * entry-by-entry stream reader decides every text, however it is cut into pieces, exactly as a
 * whole-document parse does. Further tests cover fetching the text from the mirror the game region
 * picks, and the local copy kept under the XDG data folder. Fetch tests serve files from two local
 * mirrors; local-copy tests point XDG_DATA_HOME at a temporary directory.
 */
#include "core/manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>

#include "core/manifest_document.hpp"
#include "records/json_read.hpp"
#include "support/async.hpp"
#include "support/json.hpp"
#include "support/log_capture.hpp"
#include "support/mirror.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::core {
namespace {

// Parses one JSON text and reads it with deserialize_file_info, so the tests below see either the
// record or the exact error text.
std::expected<FileInfo, std::string> read_entry(std::string_view json) {
  return test::read_json(json, deserialize_file_info);
}

TEST(FileInfoReader, AcceptsArraysOfFourOrFiveTextsAndObjects) {
  struct Case {
    std::string_view json;
    FileInfo expected;
  };
  // A four-element array and an object without additional_content both leave the fifth field
  // empty. Object keys may come in any order, and unknown keys are skipped even when they hold
  // numbers outside the 64-bit range.
  const Case cases[] = {
      {R"(["zone/a.ff","12","AB","2024-01-01","true"])", {"zone/a.ff", "12", "AB", "2024-01-01", "true"}},
      {R"(["zone/a.ff","12","AB","2024-01-01"])", {"zone/a.ff", "12", "AB", "2024-01-01", ""}},
      {R"(["a\u00e9\"b","0","","",""])", {"a\u00e9\"b", "0", "", "", ""}},
      {R"({"size":"1","path":"p","extra":[1,{}],"blake3_hash":"H","modified_date":"d"})",
       {"p", "1", "H", "d", ""}},
      {R"({"path":"p","size":"1","blake3_hash":"H","modified_date":"d","additional_content":"TRUE"})",
       {"p", "1", "H", "d", "TRUE"}},
      {R"({"path":"p","mtime":18446744073709551616,"size":"1","blake3_hash":"H","modified_date":"d",
           "inode":[-9223372036854775809]})",
       {"p", "1", "H", "d", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto info = read_entry(c.json);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(*info, c.expected);
  }
  // Only the exact lowercase "true" marks a record as additional: other casing, a trailing space,
  // "1" or "yes" do not.
  EXPECT_TRUE(FileInfo({"p", "1", "H", "d", "true"}).is_additional());
  for (std::string_view mark : {"", "True", "TRUE", "true ", "1", "yes"}) {
    EXPECT_FALSE(FileInfo({"p", "1", "H", "d", std::string(mark)}).is_additional()) << mark;
  }
}

TEST(FileInfoReader, RefusesOtherShapes) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // An integer beyond the 64-bit range is reported as the double it rounds to, e.g.
  // 18446744073709551616 becomes `18446744073709552000.0`. A short array names 5 elements,
  // although four are accepted, while a long one asks for fewer. A repeated key is refused even
  // when both values are equal, and null is named a unit value.
  const Case cases[] = {
      {R"(["a","1","H"])", "invalid length 3, expected struct FileInfo with 5 elements"},
      {R"([])", "invalid length 0, expected struct FileInfo with 5 elements"},
      {R"(["a","1","H","d","true","x"])", "invalid length 6, expected fewer elements in array"},
      {R"(["a",1,"H","d"])", "invalid type: integer `1`, expected a string"},
      {R"(["a","1","H","d",true])", "invalid type: boolean `true`, expected a string"},
      {R"(["a",18446744073709551616,"H","d"])",
       "invalid type: floating point `18446744073709552000.0`, expected a string"},
      {R"({"path":"p","size":"1","blake3_hash":"H","modified_date":-9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected a string"},
      {R"({"path":"p","size":12,"blake3_hash":"H","modified_date":"d"})",
       "invalid type: integer `12`, expected a string"},
      {R"({"path":"p","path":"q","size":"1","blake3_hash":"H","modified_date":"d"})",
       "duplicate field `path`"},
      {R"({"path":"p","size":"1","blake3_hash":"H","modified_date":"d","additional_content":"","additional_content":""})",
       "duplicate field `additional_content`"},
      {R"({"path":"p","size":"1","modified_date":"d"})", "missing field `blake3_hash`"},
      {R"({})", "missing field `path`"},
      {R"("zone/a.ff")", R"(invalid type: string "zone/a.ff", expected struct FileInfo)"},
      {R"(null)", "invalid type: unit value, expected struct FileInfo"},
      {R"(3.25)", "invalid type: floating point `3.25`, expected struct FileInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto info = read_entry(c.json);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), c.error);
  }
}

TEST(FileInfoDebugText, QuotesEachFieldAndListsEntries) {
  const FileInfo a{"zone/a \"b\".ff", "12", "AB", "d\\t", "true"};
  const FileInfo b{"p", "", "", "", ""};
  // Quotes and backslashes inside fields are escaped, so "d\t" prints as "d\\t".
  EXPECT_EQ(
      fmt_file_info(a),
      R"(FileInfo { path: "zone/a \"b\".ff", size: "12", blake3_hash: "AB", modified_date: "d\\t", additional_content: "true" })");
  const FileInfo both[] = {a, b};
  // The list form joins records with ", " inside brackets, and an empty list prints as "[]".
  EXPECT_EQ(fmt_file_infos(both), "[" + fmt_file_info(a) + ", " + fmt_file_info(b) + "]");
  EXPECT_EQ(fmt_file_infos({}), "[]");
}

TEST(ManifestText, IsOneJsonArrayOfAnyValues) {
  // Manifest::parse only checks that the text is one JSON array; entries may be of any type and
  // white space may surround it.
  for (std::string_view text : {"[]", " \n[ ]\t", R"([["a","1","H","d","true"], 5, {"x":null}])",
                                "[18446744073709551616, {\"x\":[-99999999999999999999]}]"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Manifest::parse(text).has_value());
  }
  // Only top-level entries count: [1, [2], {}] has 3.
  EXPECT_EQ(Manifest::parse(R"([1, [2], {}])")->size(), 3u);
  // Trailing text, a second array, an object, a quoted array, cut-off input, a number beyond
  // double range and a leading zero all give the same single message.
  for (std::string_view text : {"", "[] x", "[][]", "{}", "<html><body>404 Not Found</body></html>", "[1,",
                                "\"[]\"", "[1e400]", "[18446744073709551616", "[018446744073709551616]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Manifest::parse(text), std::unexpected(std::string("JSON was not well-formatted")));
  }
}

TEST(ManifestText, ReadsAsFileRecordsOrNamesTheBadEntry) {
  // Extra keys holding out-of-range numbers do not stop the object from reading as a record.
  auto infos = read_file_infos(
      R"([["a","1","H","d","true"],{"path":"b","size":"2","blake3_hash":"I","modified_date":"e","n":1e19,
          "big":18446744073709551616}])");
  ASSERT_TRUE(infos.has_value()) << infos.error();
  EXPECT_EQ(*infos, (std::vector<FileInfo>{{"a", "1", "H", "d", "true"}, {"b", "2", "I", "e", ""}}));
  // Entries are numbered from 1, so the string "x" is entry 2.
  EXPECT_EQ(
      read_file_infos(R"([["a","1","H","d"], "x"])"),
      std::unexpected(std::string(
          R"(manifest entry 2 is not a file record: invalid type: string "x", expected struct FileInfo)")));
  EXPECT_EQ(read_file_infos("<html>"), std::unexpected(std::string("JSON was not well-formatted")));
  EXPECT_EQ(read_file_infos(R"([["a","1","H","d"],["b","2",18446744073709551616,"e"]])"),
            std::unexpected(std::string("manifest entry 2 is not a file record: invalid type: floating point "
                                        "`18446744073709552000.0`, expected a string")));
}

// What reading the manifest as one document gives: the reference for the entry-by-entry readers.
std::expected<std::vector<FileInfo>, std::string> read_as_one_document(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::array entries;
  // Both a parse failure and a root that is no array end here; get returns a nonzero error code on
  // failure.
  if (records::parse_json(parser, text).get(root) || root.get_array().get(entries)) {
    return std::unexpected(std::string("JSON was not well-formatted"));
  }
  std::vector<FileInfo> infos;
  for (auto entry : entries) {
    auto info = deserialize_file_info(entry);
    if (!info) {
      return std::unexpected(
          fmt::format("manifest entry {} is not a file record: {}", infos.size() + 1, info.error()));
    }
    infos.push_back(std::move(*info));
  }
  return infos;
}

std::expected<std::vector<FileInfo>, std::string> read_in_pieces(std::string_view text,
                                                                 std::size_t piece_size) {
  std::vector<FileInfo> infos;
  // The callback copies each visited entry into a full FileInfo, since the view is only passed to
  // it.
  FileInfoStream stream([&infos](const FileInfoView& entry) { infos.push_back(entry.to_file_info()); });
  // The last piece may be shorter: a 10-byte text in pieces of 7 is fed as 7 then 3 bytes. An
  // empty text feeds nothing, and finish alone decides.
  for (std::size_t at = 0; at < text.size(); at += piece_size) {
    stream.feed(text.substr(at, piece_size));
  }
  // Only finish's result is looked at; on failure the records collected so far are dropped,
  // matching the whole-document reader.
  auto finished = stream.finish();
  if (!finished) {
    return std::unexpected(finished.error());
  }
  return infos;
}

std::string nested_arrays(std::size_t depth) {
  // nested_arrays(2) gives "[[]]"; wrapped in one more bracket, the three long cases reach depths
  // 1023, 1024 and 1025.
  return std::string(depth, '[') + std::string(depth, ']');
}

// Cutting the text into entries and parsing each on its own decides every text as parsing it
// whole does, however the text arrives in pieces: the frame's brackets, commas and white space,
// texts inside strings that look like a frame, bare values, nesting limits and bytes that are no
// UTF-8 all included.
TEST(FileInfoStream, DecidesEveryTextAsParsingItWholeDoes) {
  const std::string record = R"(["a","1","H","d"])";
  // Besides well-formed manifests, the texts hold a byte-order mark, bracket and comma characters
  // inside strings, bare values, invalid UTF-8 and a NUL byte. None has a hard-coded outcome: each
  // is compared with read_as_one_document.
  const std::vector<std::string> texts = {
      "[]",
      " \r\n\t[ \n] \t",
      "\xEF\xBB\xBF[]",
      "[" + record + "]",
      "[" + record + " , " + record + "\n]",
      R"([["a]\"[{,","1","H\\","d","true"]])",
      R"([{"x":{"y":[1,"]}",{"z":"\""}]},"path":"p","size":"1","blake3_hash":"H","modified_date":"d"}])",
      R"([["\\",  "\\\"",  "]", "["]])",
      "[5]",
      R"(["x"])",
      R"(["a\"b"])",
      "[true]",
      "[null]",
      "[-1.5e3]",
      "[18446744073709551616]",
      R"([{"path":"p","size":"1","blake3_hash":"H","modified_date":"d","n":-18446744073709551616}])",
      "[" + record + ",5,tru]",
      "[" + record + ",[\"b\"],{}]",
      "",
      " ",
      "[",
      "]",
      "[,]",
      "[1,]",
      "[,1]",
      "[1 2]",
      "[1,,2]",
      "[1]]",
      "[[1]",
      "[1] x",
      "[1][]",
      "[tru]",
      "[1x]",
      R"(["a"b])",
      R"(["a""b"])",
      "{}",
      R"("[]")",
      "5",
      "[{]}",
      "[[}]",
      R"(["unterminated])",
      R"(["a\"])",
      "[1\n,\n2]",
      "[\"\xff\"]",
      "[\xff]",
      "[1\xff]",
      std::string("[\0]", 3),
      "[1e400]",
      "[-]",
      "[01]",
      "[" + nested_arrays(1022) + "]",
      "[" + nested_arrays(1023) + "]",
      "[" + nested_arrays(1024) + "]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
    const auto expected = read_as_one_document(text);
    EXPECT_EQ(read_file_infos(text), expected);
    // Pieces of 1 and 7 bytes cut escapes, multi-byte characters and literals such as tru at many
    // different offsets.
    EXPECT_EQ(read_in_pieces(text, 1), expected);
    EXPECT_EQ(read_in_pieces(text, 7), expected);
  }
}

// A text much longer than one parse's stretch reads as it does whole, however it arrives, where
// texts that look like the ends of entries (a bracket, a comma) sit inside strings and nested
// values at every place, and where something that is no file record or no JSON comes late.
TEST(FileInfoStream, DecidesLongTextsAsParsingThemWholeDoes) {
  std::string entries;
  for (int i = 0; i < 6'000; ++i) {
    // Each path holds "],[\"]," and then a "[" or "]" picked by i % 3, so strings look like entry
    // ends everywhere; for i = 3 the path reads zone/a3],["],[.ff.
    entries += fmt::format(R"(["zone/a{}],[\"],{}.ff","{}","H","d","false"],)", i, i % 3 == 0 ? "[" : "]", i);
    // For i = 0, 500, … 5500, an object record is added whose unknown key nests arrays and objects
    // around a "]," string.
    if (i % 500 == 0) {
      entries += R"({"path":"p]","size":"1","blake3_hash":"H","modified_date":"d","x":[[1],{"y":"],"}]},)";
    }
  }
  const std::string last = R"(["end","1","H","d"])";
  const std::vector<std::pair<std::string_view, std::string>> texts = {
      {"all records", "[" + entries + last + "]"},
      {"spaces around the frame", "[ \n" + entries + " \t" + last + "\r\n] "},
      {"a bad record at the end", "[" + entries + R"(["short"],)" + last + "]"},
      {"no JSON at the end", "[" + entries + "[tru]," + last + "]"},
      {"a string cut short at the end", "[" + entries + R"(["a\"])" + "]"},
      {"no end of the array", "[" + entries + last},
      {"a comma before the end", "[" + entries + last + ",]"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const auto expected = read_as_one_document(text);
    EXPECT_EQ(read_file_infos(text), expected);
    // At over 40 bytes an entry, the text exceeds 200000 bytes, so even the largest piece size
    // cuts it at least once.
    for (const std::size_t piece : {1'000u, 65'536u, 200'000u}) {
      EXPECT_EQ(read_in_pieces(text, piece), expected);
    }
  }
}

// The first entry that is no file record is reported, and the entries before it are visited, but
// a text that is no JSON array further on outweighs it.
TEST(FileInfoStream, VisitsTheEntriesBeforeTheFirstBadOne) {
  std::vector<std::string> paths;
  auto visit = [&paths](const FileInfoView& entry) { paths.emplace_back(entry.path); };
  // Reading stops at the bad entry ["b"], so "c" is never visited, and the later 5 is not reached
  // as an error.
  EXPECT_EQ(for_each_file_info(R"([["a","1","H","d"],["b"],["c","1","H","d"],5])", visit),
            std::unexpected(std::string("manifest entry 2 is not a file record: invalid length 1, expected "
                                        "struct FileInfo with 5 elements")));
  // paths is not cleared afterwards, so what the second call visits is left unchecked.
  EXPECT_EQ(paths, std::vector<std::string>{"a"});
  // The trailing comma makes the whole text no JSON array, and that message wins over the bad
  // entry at 2.
  EXPECT_EQ(for_each_file_info(R"([["a","1","H","d"],["b"],["c","1","H","d"],5,])", visit),
            std::unexpected(std::string("JSON was not well-formatted")));
}

class ManifestFetchTest : public ::testing::Test {
 protected:
  test::Mirror us_;
  test::Mirror eu_;
  // The third endpoint and the nowhere endpoints below use loopback port 9, where the tests expect
  // nothing to answer.
  Endpoints endpoints_{us_.base_url(), eu_.base_url(), "http://127.0.0.1:9"};
  net::Runtime runtime_{2, 2};
};

TEST_F(ManifestFetchTest, AsksTheEuMirrorOnlyForEu1WithTheUserAgent) {
  us_.serve("/files.json", R"([["us","1","H","d","false"]])");
  eu_.serve("/files.json", R"([["eu","1","H","d","false"]])");
  struct Case {
    std::string region;
    std::string_view mirror;
  };
  // Only the exact text "EU1" picks the eu mirror; other casing, a trailing space, other regions
  // and an empty region go to us.
  const Case cases[] = {{"EU1", "eu"}, {"eu1", "us"}, {"EU1 ", "us"},
                        {"EU", "us"},  {"US2", "us"}, {"", "us"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    us_.clear_requests();
    eu_.clear_requests();
    test::LogCapture capture;
    auto text = test::run(runtime_, fetch_manifest_text(runtime_, endpoints_, c.region));
    ASSERT_TRUE(text.has_value()) << text.error();
    // Each mirror's body holds its own name, so finding it quoted shows which mirror answered.
    EXPECT_NE(text->find(fmt::format("\"{}\"", c.mirror)), std::string::npos) << *text;
    auto& asked = c.mirror == "eu" ? eu_ : us_;
    auto& other = c.mirror == "eu" ? us_ : eu_;
    ASSERT_EQ(asked.requests().size(), 1u);
    EXPECT_EQ(asked.requests()[0].path, "/files.json");
    EXPECT_EQ(asked.requests()[0].user_agent, "zelvo/0.12.0");
    EXPECT_TRUE(other.requests().empty());
    // Exactly one log line is expected, carrying the region as it was given.
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"INFO zelvo_launcher::utils: game region: " + c.region});
  }
}

TEST_F(ManifestFetchTest, TakesAnErrorPageAsTheTextButNotAsAManifest) {
  const std::string page = "<html><body>Service Unavailable</body></html>";
  // The mirror answers 503 with an HTML page.
  us_.serve("/files.json", page, "text/html", 503);
  // The text fetch returns the body whatever the status; only fetch_manifest refuses it, when the
  // page fails to parse.
  EXPECT_EQ(test::run(runtime_, fetch_manifest_text(runtime_, endpoints_, "US2")), page);
  EXPECT_EQ(test::run(runtime_, fetch_manifest(runtime_, endpoints_, "US2")),
            std::unexpected(std::string("JSON was not well-formatted")));

  us_.serve("/files.json", R"([["a","1","H","d","true"],["b","2","I","d",""]])");
  EXPECT_EQ(test::run(runtime_, fetch_manifest(runtime_, endpoints_, "US2"))->size(), 2u);
}

TEST_F(ManifestFetchTest, PassesOnTheClientsErrorWhenNoMirrorAnswers) {
  Endpoints nowhere{"http://127.0.0.1:9", "http://127.0.0.1:9", ""};
  auto text = test::run(runtime_, fetch_manifest_text(runtime_, nowhere, "US2"));
  // libcurl's own part of the text carries the milliseconds the attempt took: only the launcher's
  // part is the same from one call to the next.
  const std::string_view expected = "error sending request for url (http://127.0.0.1:9/files.json)";
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().starts_with(expected)) << text.error();
  auto manifest = test::run(runtime_, fetch_manifest(runtime_, nowhere, "US2"));
  ASSERT_FALSE(manifest.has_value());
  // fetch_manifest passes the same client error through rather than a parse error.
  EXPECT_TRUE(manifest.error().starts_with(expected)) << manifest.error();
}

class LocalCopyTest : public ::testing::Test {
 protected:
  test::TempDir data_;
  // Members initialize in declaration order, so data_ exists before the variable points at it, and
  // folder_ and copy_ are built from data_ after it.
  test::ScopedEnv data_env_{"XDG_DATA_HOME", data_.path().c_str()};
  std::filesystem::path folder_ = data_ / "app.zelvo.tarnwick";
  std::filesystem::path copy_ = folder_ / "files.json";
  net::Runtime runtime_{1, 1};

  // Runs the asynchronous check to completion on the fixture's runtime.
  bool exists() { return test::run(runtime_, local_manifest_exists(runtime_)); }
};

TEST_F(LocalCopyTest, LivesInTheLocalApplicationDataFolder) {
  EXPECT_EQ(local_manifest_path(), copy_);
  // With XDG_DATA_HOME unset, the path falls back to HOME/.local/share.
  test::ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  test::ScopedEnv home("HOME", "/home/player");
  EXPECT_EQ(local_manifest_path(),
            std::filesystem::path("/home/player/.local/share/app.zelvo.tarnwick/files.json"));
}

TEST_F(LocalCopyTest, IsNeverWrittenWithoutItsFolder) {
  // Without the app folder, the write leaves nothing behind and creates no folder; its outcome is
  // only seen through the file system.
  write_local_manifest("[]");
  EXPECT_FALSE(std::filesystem::exists(folder_));
  EXPECT_FALSE(exists());
}

TEST_F(LocalCopyTest, HoldsExactlyTheTextItWasGiven) {
  std::filesystem::create_directories(folder_);
  EXPECT_FALSE(exists());
  const std::string text = "[\r\n  [\"a\",\"1\",\"H\",\"d\",\"\u00e9\"]\r\n]  ";
  write_local_manifest(text);
  EXPECT_TRUE(exists());
  EXPECT_EQ(test::read_file(copy_), text);
  // An empty text still leaves a file in place, so the copy counts as existing.
  write_local_manifest("");
  EXPECT_TRUE(exists());
  EXPECT_EQ(test::read_file(copy_), "");
  // One entry in the folder means the writes left no temporary file next to the copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1)
      << "a temporary file was left";
}

TEST_F(LocalCopyTest, CountsAFolderAtItsPlaceAsExisting) {
  // A directory at the copy's path counts as existing, since only presence is checked.
  std::filesystem::create_directories(copy_);
  EXPECT_TRUE(exists());
}

TEST_F(LocalCopyTest, KeepsThePreviousCopyWholeWhenAWriteFails) {
  std::filesystem::create_directories(folder_);
  write_local_manifest("[\"previous\"]");

  // Limit the size of files this process may write, so that the next write fails half-way.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // 4096 bytes is far below the 64 KiB write below, so that write cannot finish.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  write_local_manifest(std::string(64 * 1024, ' ') + "[]");
  // The old limit is restored before the checks, so later writes in this process are not cut
  // short.
  setrlimit(RLIMIT_FSIZE, &old_limit);

  // After the failed write the copy still holds the earlier text whole.
  EXPECT_EQ(test::read_file(copy_), "[\"previous\"]");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1)
      << "a temporary file was left";
}

}  // namespace
}  // namespace zelvo::core
