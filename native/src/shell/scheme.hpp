#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

// The zelvo: scheme: the embedded page served from memory at zelvo://app/, each file with its
// content type, "Cache-Control: no-store" and the context's Content-Security-Policy. Any other
// address of the scheme, and a file the page does not hold, is refused with a warning.
namespace zelvo::shell {

// Registers the scheme on `web_context` as secure and CORS-enabled. `context` must outlive it.
void register_page_scheme(WebKitWebContext* web_context, const Context& context);

}  // namespace zelvo::shell
