#include "reporting/dsn.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zelvo::reporting {

std::string Dsn::envelope_url() const {
  return fmt::format("{}://{}{}/api/{}/envelope/", scheme, host, path, project_id);
}

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("the crash-reporting DSN is not readable: {}", why));
  };
  Dsn dsn;
  dsn.text = std::string(text);
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) {
    return fail("no scheme");
  }
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") {
    return fail("the scheme is neither https nor http");
  }
  std::string_view rest = text.substr(scheme_end + 3);
  const auto at = rest.find('@');
  const auto first_slash = rest.find('/');
  if (at == std::string_view::npos || (first_slash != std::string_view::npos && first_slash < at)) {
    return fail("no public key");
  }
  std::string_view user = rest.substr(0, at);
  dsn.public_key = std::string(user.substr(0, user.find(':')));
  if (dsn.public_key.empty()) {
    return fail("no public key");
  }
  rest = rest.substr(at + 1);
  const auto slash = rest.find('/');
  dsn.host = std::string(rest.substr(0, slash));
  if (dsn.host.empty()) {
    return fail("no host");
  }
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  const auto last = path.rfind('/');
  if (last == std::string_view::npos) {
    return fail("no project id");
  }
  dsn.project_id = std::string(path.substr(last + 1));
  dsn.path = std::string(path.substr(0, last));
  if (dsn.project_id.empty() || !std::all_of(dsn.project_id.begin(), dsn.project_id.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
    return fail("the project id is not a number");
  }
  return dsn;
}

}  // namespace zelvo::reporting
