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
      {"https://k@example.io:65535/1", "k", "https://example.io:65535/api/1/envelope/"},
      {"http://k@[::1]:8080/3", "k", "http://[::1]:8080/api/3/envelope/"},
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

// Only host[:port] may stand between the key and the path: anything else would send the reports
// somewhere the DSN's reader does not see at a glance, or nowhere.
TEST(Dsn, RefusesAnAddressThatIsNotHostAndPort) {
  struct Case {
    std::string_view text;
    std::string_view why;  // in the error
  };
  const Case cases[] = {
      {"https://key@good@other/1", "host"},
      {"https://key@host:99999/1", "1 to 65535"},
      {"https://key@host:0/1", "1 to 65535"},
      {"https://key@host:/1", "1 to 65535"},
      {"https://key@host:8x/1", "1 to 65535"},
      {"https://key@host:-1/1", "1 to 65535"},
      {"https://key@host?x=1/1", "query or fragment"},
      {"https://key@host#top/1", "query or fragment"},
      {"https://key@host/1?x=1", "query or fragment"},
      {"https://key@host/1#top", "query or fragment"},
      {"https://key@ho st/1", "host"},
      {"https://key@host\\other/1", "host"},
      {"https://key@[::1/1", "host"},
      {"https://key@[::1]x/1", "host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto dsn = parse_dsn(c.text);
    ASSERT_FALSE(dsn) << dsn->host;
    EXPECT_TRUE(dsn.error().starts_with("the crash-reporting DSN is not readable: ")) << dsn.error();
    EXPECT_NE(dsn.error().find(c.why), std::string::npos) << dsn.error();
  }
}

}  // namespace
}  // namespace zelvo::reporting
