/*
 * Writes the user's home folder as "~" in text. home_folder finds the folder, and home_forms turns
 * it into its given and canonical spellings, longest first. The span overload of without_home
 * applies the single-home replacement once per form, in that order. The single-home version
 * replaces an occurrence only when it ends the text or is followed by a character that
 * continues_name rejects.
 */
#include "telemetry/privacy.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace zelvo::telemetry {

namespace {

// A character that continues a file name, so that "/home/ada" followed by it names another folder.
bool continues_name(char c) {
  return c != '/' && c != '\\' && c != '"' && c != '\'' && c != ' ' && c != '\t' && c != '\n' && c != ')' &&
         c != ':' && c != ',' && c != ';' && c != ']' && c != '}' && c != '>';
}

std::string without_trailing_slashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

}  // namespace

std::string without_home(std::string_view text, std::string_view home) {
  // Trailing slashes are dropped but a lone "/" is kept, so that the check below can reject it.
  while (home.size() > 1 && home.back() == '/') {
    home.remove_suffix(1);
  }
  if (home.empty() || home == "/") {
    return std::string(text);
  }
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  // With home "/home/ada" and text "/home/adam /home/ada/x", the match at 0 is followed by 'm' and
  // skipped, since continue still runs the search from at+1. The match at 11 is followed by '/'
  // and replaced, giving "/home/adam ~/x".
  for (auto at = text.find(home); at != std::string_view::npos; at = text.find(home, at + 1)) {
    const std::size_t end = at + home.size();
    if (end < text.size() && continues_name(text[end])) {
      continue;
    }
    result.append(text.substr(from, at - from));
    result += '~';
    from = end;
    // The loop's at+1 then resumes the search just past the replaced folder, not inside it.
    at = end - 1;
  }
  result.append(text.substr(from));
  return result;
}

std::vector<std::string> home_forms(std::string_view home) {
  std::string given = without_trailing_slashes(std::string(home));
  if (given.empty() || given == "/") {
    return {};
  }
  std::vector<std::string> forms{given};
  std::error_code error;
  // The error form is used so a missing folder or a broken link adds no resolved form instead of
  // throwing.
  std::string resolved = std::filesystem::canonical(given, error).string();
  if (!error && resolved != given && resolved != "/") {
    forms.push_back(std::move(resolved));
  }
  // Sorts by length, longest first; being stable, a tie keeps the given form ahead.
  std::ranges::stable_sort(forms, std::greater{}, [](const std::string& form) { return form.size(); });
  return forms;
}

std::string without_home(std::string_view text, std::span<const std::string> homes) {
  std::string result(text);
  for (const auto& home : homes) {
    result = without_home(result, home);
  }
  return result;
}

std::string home_folder() {
  // A relative or empty $HOME falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return without_trailing_slashes(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, and 16384 bytes is then used.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return without_trailing_slashes(found->pw_dir);
  }
  return {};
}

}  // namespace zelvo::telemetry
