#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What a crash-reporting service needs to symbolicate a native stack: the instruction addresses
// and the executable images they fall in, each named by its file and its GNU build id.
namespace zelvo::telemetry {

// One loaded executable image (the program or a shared library).
struct Image {
  std::string code_file;  // its path
  std::uintptr_t address = 0;
  std::uintptr_t size = 0;
  std::string code_id;  // the NT_GNU_BUILD_ID note in lower-case hexadecimal; empty without one

  bool operator==(const Image&) const = default;
};

// The calling thread's stack as return addresses, innermost first, leaving out the innermost
// `skip` frames besides this function's own. At most 128 frames.
std::vector<std::uintptr_t> capture_stack(std::size_t skip = 0);

// The images loaded in this process. Kept between calls and read again only when the process has
// loaded or unloaded a library since. Thread-safe.
std::vector<Image> loaded_images();

// The images named in a /proc/<pid>/maps text: each file with an executable mapping, from its
// lowest to its highest mapped address, its build id read from the file as it is now.
std::vector<Image> images_from_maps(std::string_view maps);

// The build id of the ELF file `file`, in lower-case hexadecimal; empty when it has none or cannot
// be read.
std::string read_build_id(const std::filesystem::path& file);

// The service's debug id of a build id: its first 16 bytes as a UUID whose first three fields are
// little-endian ("f1c3bcc0279865fe3058404b2831d9e6..." gives
// "c0bcc3f1-9827-fe65-3058-404b2831d9e6"). Shorter ids are padded with zeros; empty gives empty.
std::string debug_id(std::string_view code_id);

}  // namespace zelvo::telemetry
