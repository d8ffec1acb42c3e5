#include "core/entry_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "records/quoted.hpp"
#include "text/ascii.hpp"
#include "text/path_segments.hpp"

namespace zelvo::core {

namespace {

// Whether a path segment names the temporary folder on Windows too, where names match in either
// case and trailing dots and spaces are dropped.
bool names_temporary_folder(std::string_view segment) {
  while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) {
    segment.remove_suffix(1);
  }
  // ASCII letters compared without case, as Windows compares file names.
  return text::equals_ignoring_case(segment, temporary_folder_name);
}

// Whether Windows opens a device for a file of this name, whatever its folder: CON, PRN, AUX, NUL,
// COM0 to COM9 and LPT0 to LPT9 (the superscript digits 1, 2 and 3 too), in either case, with or
// without an extension, spaces before the extension ignored.
bool names_windows_device(std::string_view segment) {
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (text::equals_ignoring_case(base, device)) {
      return true;
    }
  }
  if (base.size() < 4 || (!text::equals_ignoring_case(base.substr(0, 3), "COM") &&
                          !text::equals_ignoring_case(base.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A manifest path's segments, split on "/" and "\", without empty and "." ones (which name no
// folder), joined by "/"; with ASCII letters lowered when `fold_case`. Two paths whose forms agree
// name one file here; two whose folded forms agree name one file on Windows. Written into `form`.
void path_form(std::string_view path, bool fold_case, std::string& form) {
  form.clear();
  for (text::PathSegments segments(path); const auto segment = segments.next();) {
    if (text::names_entry(*segment)) {
      if (!form.empty()) {
        form += '/';
      }
      const std::size_t start = form.size();
      form += *segment;
      if (fold_case) {
        std::for_each(form.begin() + static_cast<std::ptrdiff_t>(start), form.end(),
                      [](char& c) { c = text::ascii_lower(c); });
      }
    }
  }
}

}  // namespace

// A path's folded form, then the path as given.
struct CaseFoldedPaths::Record {
  std::uint32_t folded_size;
  std::uint32_t path_size;

  std::string_view folded() const { return {reinterpret_cast<const char*>(this + 1), folded_size}; }
  std::string_view path() const { return {reinterpret_cast<const char*>(this + 1) + folded_size, path_size}; }
};

std::optional<std::string> CaseFoldedPaths::add(std::string_view path) {
  path_form(path, true, folded_);
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<const Record*> old =
        std::exchange(slots_, std::vector<const Record*>(std::max<std::size_t>(64, 2 * slots_.size())));
    for (const Record* record : old) {
      if (record != nullptr) {
        std::size_t slot = std::hash<std::string_view>{}(record->folded()) & (slots_.size() - 1);
        while (slots_[slot] != nullptr) {
          slot = (slot + 1) & (slots_.size() - 1);
        }
        slots_[slot] = record;
      }
    }
  }
  std::size_t slot = std::hash<std::string_view>{}(folded_) & (slots_.size() - 1);
  for (; slots_[slot] != nullptr; slot = (slot + 1) & (slots_.size() - 1)) {
    const Record* earlier = slots_[slot];
    if (earlier->folded() != folded_) {
      continue;
    }
    path_form(earlier->path(), false, folded_);
    path_form(path, false, form_);
    if (folded_ == form_) {
      return std::nullopt;
    }
    return fmt::format("the manifest entry path {} differs only in case from {}", records::debug_quoted(path),
                       records::debug_quoted(earlier->path()));
  }
  void* place = arena_.allocate(sizeof(Record) + folded_.size() + path.size(), alignof(Record));
  auto* record =
      new (place) Record{static_cast<std::uint32_t>(folded_.size()), static_cast<std::uint32_t>(path.size())};
  std::copy(path.begin(), path.end(),
            std::copy(folded_.begin(), folded_.end(), reinterpret_cast<char*>(record + 1)));
  slots_[slot] = record;
  ++count_;
  return std::nullopt;
}

std::optional<std::string_view> entry_path_refusal(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return "holds a NUL byte";
  }
  static constexpr std::string_view leaves = "would leave the download folder";
  if (path.starts_with('/') || path.starts_with('\\') || path.find(':') != std::string_view::npos) {
    return leaves;
  }
  bool first = true;
  for (text::PathSegments segments(path); const auto segment = segments.next();) {
    if (*segment == "..") {
      return leaves;
    }
    // "." and empty segments name no folder: the first other segment is where the file goes.
    if (first && text::names_entry(*segment)) {
      first = false;
      if (names_temporary_folder(*segment)) {
        return "lies in the download folder ___zelvo-mod-temp, which the install deletes";
      }
    }
  }
  // A path that stays inside is then read as the system the mod runs on reads it.
  for (text::PathSegments segments(path); const auto segment = segments.next();) {
    if (text::names_entry(*segment)) {
      if (names_windows_device(*segment)) {
        return "names a Windows device";
      }
      if (segment->back() == '.' || segment->back() == ' ') {
        return "has a name ending in a dot or a space, which Windows drops";
      }
    }
  }
  return std::nullopt;
}

std::string url_path_escape(std::string_view path) {
  static constexpr std::string_view kept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    if (kept.find(c) != std::string_view::npos) {
      escaped += c;
    } else {
      escaped += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return escaped;
}

}  // namespace zelvo::core
