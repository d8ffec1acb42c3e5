/*
 * Parses semantic versions and orders them. parse_version first cuts off build metadata at the
 * first '+', then the pre-release at the first '-' of what remains, and then requires exactly
 * three dot-separated numbers. operator<=> compares the three numbers, then a release against a
 * pre-release, then the pre-release identifiers pairwise through compare_identifiers.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>
#include <ranges>
#include <tuple>

namespace zelvo::update {

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero (unless it is "0"), within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" is accepted and "01" is refused before any conversion.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  // from_chars reports a value past 64 bits as an error; for example, 18446744073709551616 (2^64)
  // is refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool is_identifier_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// numbers_checked is true for pre-release identifiers and false for build metadata, where "01" is
// allowed.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numbers_checked) {
  // Splitting an empty text gives no part at all: a "-" or "+" with nothing after it.
  if (text.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> identifiers;
  for (const auto part : std::views::split(text, '.')) {
    const std::string_view identifier(part.begin(), part.end());
    // An empty piece, as in "a..b" or a trailing "a.", refuses the whole text.
    if (identifier.empty() || !std::ranges::all_of(identifier, is_identifier_character)) {
      return std::nullopt;
    }
    if (numbers_checked && is_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
      return std::nullopt;
    }
    identifiers.emplace_back(identifier);
  }
  return identifiers;
}

// Two numeric identifiers compare by length and then by digits. For example, "9" against "10"
// compares lengths 1 and 2, so "9" is less.
std::weak_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros, the longer number is the larger one; this holds past 64 bits too.
    if (a.size() != b.size()) {
      return a.size() <=> b.size();
    }
    return a <=> b;
  }
  if (a_numeric != b_numeric) {
    return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // Plain byte order, so "B" sorts below "a".
  return a <=> b;
}

}  // namespace

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto numbers = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      numbers != 0) {
    return numbers;
  }
  // A release ranks above each of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const auto shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (const auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  // All shared identifiers are equal here, so "1.0.0-alpha" ranks below "1.0.0-alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // The '+' is found first, so a hyphen inside build metadata, as in "1.0.0+build-1", is not taken
  // for a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!parse_identifiers(text.substr(plus + 1), false)) {
      return std::nullopt;
    }
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  // Only the first '-' splits, so "1.0.0-a-b" has the single pre-release identifier "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto identifiers = parse_identifiers(text.substr(dash + 1), true);
    if (!identifiers) {
      return std::nullopt;
    }
    version.pre_release = std::move(*identifiers);
    text = text.substr(0, dash);
  }
  // Parts are filled in order through these pointers: major, then minor, then patch.
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t index = 0;
  for (const auto part : std::views::split(text, '.')) {
    if (index == 3) {
      return std::nullopt;
    }
    const auto number = parse_number(std::string_view(part.begin(), part.end()));
    if (!number) {
      return std::nullopt;
    }
    *parts[index++] = *number;
  }
  // "1.2" stops at two parts. An empty core, as in "" or "-alpha", yields no parts at all.
  if (index != 3) {
    return std::nullopt;
  }
  return version;
}

}  // namespace zelvo::update
