#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// What keeps personal data on the machine: the user's home folder, which carries the user's name,
// is written "~" in every text that a telemetry client sends, in each form a path may carry it:
// as $HOME gives it, and resolved (every link followed), as the system gives the paths it resolves
// itself (the program's own, the loaded libraries', /proc/self/maps). The two differ where the
// home is reached through a link: /home -> /var/home on image-based distributions.
namespace zelvo::telemetry {

// `text` with every occurrence of the folder `home` (no trailing "/") that names the folder
// itself or a path below it replaced by "~": with home "/home/ada", "/home/ada/x" gives "~/x" and
// "/home/ada" gives "~", while "/home/adam" stays. An empty or "/" home changes nothing.
std::string without_home(std::string_view text, std::string_view home);

// The forms of the folder `home`: as given (trailing "/" removed) and, when it differs, its
// canonical path (realpath), read once here; the longer first. None for an empty or "/" home.
std::vector<std::string> home_forms(std::string_view home);

// `text` with each of `homes` written "~" as without_home() writes one, in their order: the
// longer first, so that a resolved form that ends with the given one ("/var/home/ada" and
// "/home/ada") is written whole.
std::string without_home(std::string_view text, std::span<const std::string> homes);

// The user's home folder: $HOME when it is an absolute path, else the password database's entry;
// empty when neither gives one. Trailing "/" removed.
std::string home_folder();

}  // namespace zelvo::telemetry
