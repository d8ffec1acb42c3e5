/*
 * Tests for read_update_document, which turns the text of an update document into an offer for one
 * build target or a refusal message. Each test checks the value or error of the returned
 * expected-like result against the same fixed target, so a package listed only under another
 * platform key counts as missing.
 */
#include "update/document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelvo::update {
namespace {

// Every call below passes this target; the document's `platforms` map is looked up by this exact
// key.
constexpr std::string_view target = "linux-x86_64";

TEST(UpdateDocument, ReadsThePackageNamedDirectlyOrUnderThisBuildsPlatform) {
  struct Case {
    const char* name;
    const char* document;
    const char* url;
  };
  const Case cases[] = {
      {"direct",
       R"({"version":"0.13.0","notes":"Faster.","pub_date":"2026-05-01T09:30:00Z","url":"http://h/p.zip","signature":"c2ln"})",
       "http://h/p.zip"},
      {"platforms",
       R"({"version":"0.13.0","notes":"Faster.","pub_date":"2026-05-01T09:30:00Z","platforms":{"windows-x86_64":{"url":"http://h/w.zip","signature":"dw=="},"linux-x86_64":{"url":"http://h/l.zip","signature":"c2ln","with_elevated_task":false}}})",
       "http://h/l.zip"},
      {"direct before platforms",
       R"({"version":"0.13.0","notes":"Faster.","url":"http://h/p.zip","signature":"c2ln","platforms":{"linux-x86_64":{"url":"http://h/l.zip","signature":"x"}}})",
       "http://h/p.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto offer = read_update_document(c.document, target);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->version_text, "0.13.0");
    // The text is kept as given and also parsed, and the parsed value must match what
    // parse_version gives for the same text.
    EXPECT_EQ(offer->version, *parse_version("0.13.0"));
    EXPECT_EQ(offer->notes, "Faster.");
    EXPECT_EQ(offer->url, c.url);
    EXPECT_EQ(offer->signature, "c2ln");
  }
}

// A null `notes` and a missing `pub_date` both come back as empty texts, not as errors.
TEST(UpdateDocument, NotesAndDateMayBeMissingOrNull) {
  const auto offer =
      read_update_document(R"({"version":"1.0.0","notes":null,"url":"u","signature":"s"})", target);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->notes, "");
  EXPECT_EQ(offer->pub_date, "");
}

TEST(UpdateDocument, RefusesMalformedDocuments) {
  struct Case {
    const char* document;
    const char* error;
  };
  // Each document is wrong in exactly one way, so its message names the one check that fails.
  // "0.13" has only two parts, so it is not a semantic version. A platform entry without a
  // signature gets the same message as a top-level one.
  const Case cases[] = {
      {"", "the update document is not JSON"},
      {"<html>404</html>", "the update document is not JSON"},
      {R"(["0.13.0"])", "the update document is not a JSON object"},
      {R"({"notes":"n","url":"u","signature":"s"})", "the update document has no `version`"},
      {R"({"version":13,"url":"u","signature":"s"})", "the update document's `version` is not a text"},
      {R"({"version":"0.13","url":"u","signature":"s"})",
       "the update document's version `0.13` is not a semantic version"},
      {R"({"version":"0.13.0","notes":5,"url":"u","signature":"s"})",
       "the update document's `notes` is not a text"},
      {R"({"version":"0.13.0","signature":"s"})", "the update document has no `url`"},
      {R"({"version":"0.13.0","url":"u"})", "the update document has no `signature`"},
      {R"({"version":"0.13.0","url":null,"signature":"s"})", "the update document's `url` is not a text"},
      {R"({"version":"0.13.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the update document has no package for linux-x86_64"},
      {R"({"version":"0.13.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the update document has no `signature`"},
      {R"({"version":"0.13.0","platforms":[]})", "the update document's `platforms` is not an object"},
      {R"({"version":"0.13.0","platforms":{"linux-x86_64":"u"}})",
       "the update document's entry for linux-x86_64 is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const auto offer = read_update_document(c.document, target);
    // The ASSERT stops the case before error() is read from a result that holds a value.
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), c.error);
  }
}

}  // namespace
}  // namespace zelvo::update
