#include "reporting/dsn.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zelvo::reporting {
namespace {

TEST(Dsn, IsReadIntoItsPartsAndTheEnvelopeEndpoint) {
  struct Case {
    std::string_view text;
    std::string_view key;
    std::string_view url;
  };
  const Case cases[] = {
      {"https://0123abcd@o1.ingest.example.io/4507", "0123abcd",
       "https://o1.ingest.example.io/api/4507/envelope/"},
      {"https://key:secret@example.io/sub/path/7/", "key", "https://example.io/sub/path/api/7/envelope/"},
      {"http://k@127.0.0.1:9000/42", "k", "http://127.0.0.1:9000/api/42/envelope/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto dsn = parse_dsn(c.text);
    ASSERT_TRUE(dsn) << dsn.error();
    EXPECT_EQ(dsn->public_key, c.key);
    EXPECT_EQ(dsn->envelope_url(), c.url);
  }
  for (std::string_view bad :
       {"example.io/42", "ftp://k@example.io/42", "https://example.io/42", "https://@example.io/42",
        "https://k@example.io", "https://k@example.io/project", "https://k@/42"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_dsn(bad));
  }
}

}  // namespace
}  // namespace zelvo::reporting
