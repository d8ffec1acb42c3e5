#pragma once

#include <map>
#include <string>
#include <string_view>

// The operating system's name and version as the system describes itself (os-release).
namespace zelvo::platform {

// The KEY=value lines of an os-release text: comments and lines without "=" skipped, a value in
// matching double or single quotes unquoted. A later line wins over an earlier one.
std::map<std::string, std::string, std::less<>> parse_os_release(std::string_view text);

// The system's os-release (/etc/os-release, else /usr/lib/os-release), parsed; empty when neither
// can be read.
std::map<std::string, std::string, std::less<>> os_release();

}  // namespace zelvo::platform
