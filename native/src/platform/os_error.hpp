#pragma once

#include <string>
#include <system_error>

namespace zelvo::platform {

// An operating-system error as the launcher reports it: the system's message for the code,
// then " (os error <code>)", for example "No such file or directory (os error 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace zelvo::platform
