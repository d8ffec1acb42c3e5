/*
 * Parses and checks a DSN string into its parts, refusing anything that does not match the layout
 * dsn.hpp gives, and builds the envelope URL from those parts. Each check returns the first reason
 * it finds.
 */
#include "reporting/dsn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace zelvo::reporting {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A registered name or an IPv4 address: letters, digits, "-", ".", "_" and "~".
bool is_host_name(std::string_view host) {
  // The empty host is refused here, for example "k@:443".
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  });
}

// An IPv6 address in brackets: hexadecimal digits, ":" and "." (an embedded IPv4 address).
bool is_ip_literal(std::string_view host) {
  // "[::1]" passes; "[]" fails on its size.
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         std::all_of(host.begin() + 1, host.end() - 1,
                     [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; });
}

bool is_port(std::string_view port) {
  unsigned value = 0;
  // from_chars on an unsigned type stops at a sign or other non-digit, and the end check makes the
  // whole text count; an overflow gives an error, so the range check sees only parsed values.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The leading-digit check refuses a text such as "+80"; "0" fails the range.
  return !port.empty() && is_digit(port.front()) && error == std::errc() &&
         end == port.data() + port.size() && value >= 1 && value <= 65535;
}

}  // namespace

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
  // Checked on everything after the scheme, before the authority and path are split.
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return fail("it has a query or fragment");
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  // The first "@" ends the user part; a second "@" stays in host_port and fails the host check.
  const auto at = authority.find('@');
  if (at == std::string_view::npos) {
    return fail("no public key");
  }
  const std::string_view user = authority.substr(0, at);
  // Anything after a ":" in the user part is dropped.
  dsn.public_key = std::string(user.substr(0, user.find(':')));
  if (dsn.public_key.empty()) {
    return fail("no public key");
  }
  const std::string_view host_port = authority.substr(at + 1);
  if (host_port.empty()) {
    return fail("no host");
  }
  // The port follows the last ":" outside an IPv6 address's brackets.
  const auto closing = host_port.rfind(']');
  // For "[::1]:9000", the last ":" (5) lies after "]" (4), so a port is read; for "[::1]", the
  // last ":" (3) lies inside the brackets, so there is none.
  const auto colon = host_port.rfind(':');
  const bool has_port =
      colon != std::string_view::npos && (closing == std::string_view::npos || colon > closing);
  const std::string_view host = has_port ? host_port.substr(0, colon) : host_port;
  if (!is_host_name(host) && !is_ip_literal(host)) {
    return fail(fmt::format("the host is not host[:port]: \"{}\"", host_port));
  }
  if (has_port && !is_port(host_port.substr(colon + 1))) {
    return fail(fmt::format("the port is not a number from 1 to 65535: \"{}\"", host_port.substr(colon + 1)));
  }
  dsn.host = std::string(host_port);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // Trailing slashes go, so "/42///" reads as project "42".
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  const auto last = path.rfind('/');
  if (last == std::string_view::npos) {
    return fail("no project id");
  }
  dsn.project_id = std::string(path.substr(last + 1));
  // For "/sub/42" this gives path "/sub"; for "/42" it gives an empty path.
  dsn.path = std::string(path.substr(0, last));
  if (dsn.project_id.empty() || !std::all_of(dsn.project_id.begin(), dsn.project_id.end(), is_digit)) {
    return fail("the project id is not a number");
  }
  return dsn;
}

}  // namespace zelvo::reporting
