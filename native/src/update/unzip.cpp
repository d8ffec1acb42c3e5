/*
 * Unpacks a ZIP package into a destination folder, one entry at a time, through libarchive's
 * streaming reader. unpack_zip reads each header and turns the entry's name into a relative path
 * with relative_path. It refuses the whole archive at the first entry that could escape the
 * folder, repeats an earlier name, is a hard link, is encrypted, or is neither a folder nor a
 * regular file. Otherwise it creates the folder, or streams the file's body through write_file and
 * sets its permissions. Every failure comes back as a message naming the entry, and whatever was
 * already written is left in place.
 */
#include "update/unzip.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>

#include <array>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "platform/files.hpp"
#include "platform/handle.hpp"
#include "platform/os_error.hpp"
#include "text/path_segments.hpp"

namespace zelvo::update {

namespace {

using ArchiveHandle = platform::Handle<archive, archive_read_free>;

// libarchive's error string can be null, so a fixed text stands in and every formatted message
// still carries a reason.
std::string archive_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown error";
}

// The entry's name as folder components below the destination; none when it could land outside it.
std::optional<std::filesystem::path> relative_path(std::string_view name) {
  // Checked on the raw text before splitting: any name whose second character is a colon is
  // refused, so "C:x" is refused and so is "a:b".
  if (name.empty() || name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':')) {
    return std::nullopt;
  }
  std::filesystem::path relative;
  // A ".." anywhere refuses the name, even where it would stay inside, as in "a/../b".
  for (text::PathSegments components(name); const auto component = components.next();) {
    if (*component == "..") {
      return std::nullopt;
    }
    // Components that names_entry rejects are dropped rather than refused, so the path is built
    // from the kept components only.
    if (text::names_entry(*component)) {
      relative /= std::filesystem::path(std::string(*component));
    }
  }
  // A name whose components were all dropped would resolve to the destination itself.
  if (relative.empty()) {
    return std::nullopt;
  }
  return relative;
}

// Gives the wording for the refusal "the package's entry `x` is ..."; folders and regular files
// are handled before this is reached.
std::string_view kind_of(mode_t type) {
  switch (type) {
    case AE_IFLNK: return "a link";
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a pipe";
    case AE_IFSOCK: return "a socket";
    default: return "of an unknown kind";
  }
}

// archive_read_data reads the entry the reader is positioned on, so this must run right after
// archive_read_next_header returns that entry.
std::expected<void, std::string> write_file(archive* reader, const std::filesystem::path& target,
                                            std::string_view name) {
  auto file = platform::WritableFile::create(target.native());
  if (!file) {
    return std::unexpected(
        fmt::format("{} cannot be written: {}", name, platform::os_error_text(file.error())));
  }
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const la_ssize_t read = archive_read_data(reader, buffer.data(), buffer.size());
    // A negative count is a read failure and zero marks the end of the entry's body; any positive
    // count is written out in full before the next read.
    if (read < 0) {
      return std::unexpected(fmt::format("{} cannot be unpacked: {}", name, archive_error(reader)));
    }
    if (read == 0) {
      break;
    }
    if (auto written = file->write_all(std::span<const char>(buffer.data(), static_cast<std::size_t>(read)));
        !written) {
      return std::unexpected(
          fmt::format("{} cannot be written: {}", name, platform::os_error_text(written.error())));
    }
  }
  // A failure reported by close also fails the entry, so a file counts as written only once it is
  // closed.
  if (auto closed = file->close(); !closed) {
    return std::unexpected(
        fmt::format("{} cannot be written: {}", name, platform::os_error_text(closed.error())));
  }
  return {};
}

}  // namespace

std::expected<Unpacked, std::string> unpack_zip(const std::filesystem::path& archive_file,
                                                const std::filesystem::path& destination) {
  ArchiveHandle reader(archive_read_new());
  if (!reader) {
    return std::unexpected(std::string("the archive reader cannot be created"));
  }
  // Only the ZIP format is enabled, so an archive in any other format fails at open.
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(fmt::format("the package is not a ZIP archive: {}", archive_error(reader.get())));
  }
  Unpacked unpacked;
  // Each entry's path below the destination, as relative_path() gives it: a second entry of one
  // name would replace what the first wrote (a program by a plain file, say).
  std::unordered_set<std::string> names;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) {
      break;
    }
    // ARCHIVE_WARN still gives a usable header, so only other statuses end the unpacking.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return std::unexpected(fmt::format("the package cannot be unpacked: {}", archive_error(reader.get())));
    }
    // The UTF-8 name is preferred. If both names are null, the empty name is then refused by
    // relative_path.
    const char* raw_name = archive_entry_pathname_utf8(entry);
    if (raw_name == nullptr) {
      raw_name = archive_entry_pathname(entry);
    }
    const std::string_view name = raw_name != nullptr ? raw_name : "";
    const auto relative = relative_path(name);
    if (!relative) {
      return std::unexpected(fmt::format("the package's entry `{}` would land outside its folder", name));
    }
    // The key is the generic form of the cleaned path, so "./a" collides with "a" while "A" does
    // not. The check runs before the type check, so a folder "a/" also collides with a file "a".
    if (!names.insert(relative->generic_string()).second) {
      return std::unexpected(
          fmt::format("the package's entry `{}` repeats the name of an earlier entry", name));
    }
    if (archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(fmt::format("the package's entry `{}` is a hard link", name));
    }
    if (archive_entry_is_encrypted(entry) != 0) {
      return std::unexpected(fmt::format("the package's entry `{}` is encrypted", name));
    }
    const auto target = destination / *relative;
    const auto type = archive_entry_filetype(entry);
    std::error_code error;
    // Folder entries only create directories and are not added to files.
    if (type == AE_IFDIR) {
      std::filesystem::create_directories(target, error);
      if (error) {
        return std::unexpected(fmt::format("{} cannot be created: {}", name, platform::os_error_text(error)));
      }
      continue;
    }
    if (type != AE_IFREG) {
      return std::unexpected(fmt::format("the package's entry `{}` is {}", name, kind_of(type)));
    }
    // Parent folders are created for each file, because an archive may list a file without a
    // separate entry for its folder, or before that entry.
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) {
      return std::unexpected(fmt::format("{} cannot be created: {}", name, platform::os_error_text(error)));
    }
    if (auto written = write_file(reader.get(), target, name); !written) {
      return std::unexpected(written.error());
    }
    // Any one of the three execute bits counts. For example, mode 0744 gives the executable set,
    // rwxr-xr-x, and 0644 gives rw-r--r--.
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    using std::filesystem::perms;
    const auto permissions =
        executable ? perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                         perms::others_exec
                   : perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    std::filesystem::permissions(target, permissions, error);
    if (error) {
      return std::unexpected(fmt::format("{} cannot be written: {}", name, platform::os_error_text(error)));
    }
    // Only the first executable in archive order becomes the program; later ones are only listed
    // in files.
    if (executable && !unpacked.program) {
      unpacked.program = target;
    }
    unpacked.files.push_back(target);
  }
  return unpacked;
}

}  // namespace zelvo::update
