#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "records/game_install.hpp"

// What a file in the game folder holds: its BLAKE3 digest and its size, as the texts that the
// manifest's entries are compared with.
namespace zelvo::core {

// The BLAKE3 digest (default mode, 32 bytes) of the regular file that `path` names (links
// followed), as 64 upper-case hexadecimal digits; anything else fails as platform::ReadOnlyFile
// says, without waiting for a pipe's writer or reading a device. Logs "File Path <path>" (info,
// zelvo_launcher::utils) first, on every call. The file is read in requests of 1,024,000 bytes into
// one block reused for the whole file. Blocks the calling thread until the whole file is read.
std::expected<std::string, std::error_code> hash_file(std::string_view path);

// hash_file's digest, or the empty text when the file cannot be read.
std::string local_file_hash(std::string_view path);

// The size in bytes in decimal of the regular file that `path` names (links followed), or the
// empty text when there is none: a missing file, a folder, a pipe or a device there is not the
// file, and its empty size differs from every size a manifest gives.
std::string local_file_size(std::string_view path);

// local_file_size for many files in a row, cheaper than calling it for each (see
// platform::FileSizeReader). Not thread-safe.
class LocalFileSizes {
 public:
  std::string operator()(std::string_view path);

 private:
  platform::FileSizeReader reader_;
};

// The digest of game_path + "\" + "zelvo-mod.exe", or the error as text
// ("No such file or directory (os error 2)", "<path> is not a regular file").
std::expected<std::string, std::string> get_zelvo_version_number(const records::GameInstall& install);

}  // namespace zelvo::core
