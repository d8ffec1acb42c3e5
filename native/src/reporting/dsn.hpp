#pragma once

#include <expected>
#include <string>
#include <string_view>

// The address of a Sentry project as its DSN gives it:
// {scheme}://{public_key}[:{secret}]@{host}[:{port}]{path}/{project_id}. The scheme is https or
// http; the secret, which the service no longer reads, is dropped. The host is a name, an IPv4
// address or an IPv6 address in brackets, the port a number from 1 to 65535; a DSN with anything
// else there (a second "@", a blank, a port out of range), or with a query or fragment, is refused
// rather than read as some other address.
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
