#pragma once

#include <expected>
#include <string>
#include <string_view>

// Where the usage events of an Aptabase app key go. A key reads "A-{region}-{digits}": region SH
// is a self-hosted service at the host setting, EU and US the service's own.
namespace zelvo::reporting {

// The base address for `app_key`, without a trailing "/": the host setting for a self-hosted key,
// "https://eu.aptabase.com" or "https://us.aptabase.com" otherwise. An error for a key of another
// shape, or a self-hosted key without a host.
std::expected<std::string, std::string> usage_host(std::string_view app_key, std::string_view host);

}  // namespace zelvo::reporting
