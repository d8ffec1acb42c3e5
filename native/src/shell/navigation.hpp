#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

// The navigation policy: only the launcher's own page is shown in the window. Every other address
// is refused, frames included, and a link to the web that the user followed opens in the system
// browser instead.
namespace zelvo::shell {

inline constexpr std::string_view own_origin = "zelvo://app/";

bool is_own_page(std::string_view uri);

// An http or https address.
bool is_web_address(std::string_view uri);

// Applies the policy to every navigation of `view`.
void keep_to_own_page(WebKitWebView* view);

}  // namespace zelvo::shell
