/*
 * Checks the shape of an Aptabase app key and picks the base address from its region. A bad shape,
 * an unknown region or a self-hosted key without a host gives an error message naming the key.
 */
#include "reporting/usage_host.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zelvo::reporting {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<std::string, std::string> usage_host(std::string_view app_key, std::string_view host) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("the usage-analytics key {} is not usable: {}", app_key, why));
  };
  // A-{region}-{digits}
  const auto second_dash = app_key.find('-', 2);
  if (!app_key.starts_with("A-") || second_dash == std::string_view::npos ||
      !all_digits(app_key.substr(second_dash + 1))) {
    return fail("it is not of the form A-{region}-{digits}");
  }
  const std::string_view region = app_key.substr(2, second_dash - 2);
  std::string base;
  if (region == "SH") {
    if (host.empty()) {
      return fail("a self-hosted key needs the host setting");
    }
    base = std::string(host);
  } else if (region == "EU") {
    base = "https://eu.aptabase.com";
  } else if (region == "US") {
    base = "https://us.aptabase.com";
  } else {
    return fail("its region is unknown");
  }
  // Trailing slashes are stripped so that appending "/api/v0/events" gives a single slash: a host
  // "h//" becomes "h".
  while (base.ends_with('/')) {
    base.pop_back();
  }
  return base;
}

}  // namespace zelvo::reporting
