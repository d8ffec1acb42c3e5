#pragma once

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rules for the paths of manifest entries as an install writes them: where a path may lead
// inside the game folder, what the system the mod runs on (Windows) can hold, and how a path is
// sent to a mirror. Pure functions of the texts; nothing here touches the disk.
namespace zelvo::core {

// The folder below the game folder that an install downloads into and deletes when it ends.
inline constexpr std::string_view temporary_folder_name = "___zelvo-mod-temp";

// Why an install refuses a manifest entry path, or none when it may install the entry. Segments
// are split on "/" and "\". Refused: a path holding a NUL byte ("holds a NUL byte": cut short
// there, it names another file); one that begins with "/" or "\", holds ":", or has a ".."
// segment ("would leave the download folder"); one whose first segment other than "." is
// the temporary folder's name, compared as Windows compares names (letters in either case,
// trailing dots and spaces ignored), since the install deletes that folder with what it holds
// ("lies in the download folder ___zelvo-mod-temp, which the install deletes"); and, as the mod
// runs on Windows, one with a segment that Windows opens as a device (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9 and COM or LPT with a superscript 1, 2 or 3, in either case, with or without
// an extension: "names a Windows device") or one with a segment other than "." or ".." that ends
// in a dot or a space, which Windows drops from the name ("has a name ending in a dot or a space,
// which Windows drops"). Each entry is checked before it is downloaded. Besides, before anything
// is fetched, an install refuses a manifest with two paths that differ only in the case of ASCII
// letters, one file on Windows ("the manifest entry path <path> differs only in case from
// <earlier path>"); two spellings of one path, such as "a/b" and "a\b", are one file here too
// and pass.
std::optional<std::string_view> entry_path_refusal(std::string_view path);

// A manifest path as a URL path: "/" and the characters a URL path carries as they are stay;
// every other byte is percent-encoded ("a b#1.ff" gives "a%20b%231.ff").
std::string url_path_escape(std::string_view path);

// The paths of one manifest, for telling two that Windows holds as one file: paths that differ
// only in the case of ASCII letters. Two spellings of one path ("zone/a.ff", "zone\a.ff") are
// one file on either system, and pass.
// Each first path of a folded form is kept once, with that form, in an arena (some 10 bytes beside
// the two texts), found through an open-addressing table.
class CaseFoldedPaths {
 public:
  // Why `path` cannot be installed beside the paths added before, or none: "the manifest entry
  // path <path> differs only in case from <earlier path>".
  std::optional<std::string> add(std::string_view path);

 private:
  struct Record;
  std::pmr::monotonic_buffer_resource arena_;
  std::vector<const Record*> slots_;  // a power of two in size, at most half full
  std::size_t count_ = 0;
  std::string folded_;  // the folded form of the path being added
  std::string form_;    // a form being compared
};

}  // namespace zelvo::core
