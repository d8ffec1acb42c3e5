#pragma once

#include <string>
#include <string_view>

// What keeps personal data on the machine: the user's home folder, which carries the user's name,
// is written "~" in every text that a telemetry client sends.
namespace zelvo::telemetry {

// `text` with every occurrence of the folder `home` (no trailing "/") that names the folder
// itself or a path below it replaced by "~": with home "/home/ada", "/home/ada/x" gives "~/x" and
// "/home/ada" gives "~", while "/home/adam" stays. An empty or "/" home changes nothing.
std::string without_home(std::string_view text, std::string_view home);

// The user's home folder: $HOME when it is an absolute path, else the password database's entry;
// empty when neither gives one. Trailing "/" removed.
std::string home_folder();

}  // namespace zelvo::telemetry
