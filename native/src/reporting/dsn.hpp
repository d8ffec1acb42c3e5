#pragma once

#include <expected>
#include <string>
#include <string_view>

// The address of a Sentry project as its DSN gives it:
// {scheme}://{public_key}[:{secret}]@{host}{path}/{project_id}. The scheme is https or http; the
// secret, which the service no longer reads, is dropped.
namespace zelvo::reporting {

struct Dsn {
  std::string text;  // as given
  std::string scheme;
  std::string public_key;
  std::string host;  // with its port, if any
  std::string path;  // "" or "/..." without a trailing "/"
  std::string project_id;

  // {scheme}://{host}{path}/api/{project_id}/envelope/
  std::string envelope_url() const;
};

// The DSN's parts, or "the crash-reporting DSN is not readable: <why>".
std::expected<Dsn, std::string> parse_dsn(std::string_view text);

}  // namespace zelvo::reporting
