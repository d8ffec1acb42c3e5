/*
 * Collects what symbolication needs. capture_stack takes raw return addresses with backtrace, and
 * loaded_images walks the live process's program headers with dl_iterate_phdr. images_from_maps
 * rebuilds the same Image list from a maps text, reading each file's build id from disk. Both
 * image paths share build_id_in_notes, which scans an ELF note block for the GNU build-id note and
 * hex-encodes it. debug_id reshapes that hex into the service's UUID form. loaded_images keeps its
 * result in one static cache under a mutex and walks again only when the loader's add and remove
 * counters have moved.
 */
#include "telemetry/stack_trace.hpp"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <span>

namespace zelvo::telemetry {

namespace {

// Also the size of the buffer backtrace fills; a deeper stack keeps its innermost frames and loses
// the outermost.
constexpr std::size_t max_frames = 128;

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High nibble first: the byte 0x3a gives "3a".
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

std::size_t align4(std::size_t size) {
  // Note names and descriptions are padded to 4 bytes: 5 gives 8, 4 stays 4.
  return (size + 3) & ~std::size_t{3};
}

// The build id in a block of ELF notes; empty when none is there.
std::string build_id_in_notes(std::span<const unsigned char> notes) {
  std::size_t at = 0;
  // Steps note by note while a whole header still fits.
  while (at + sizeof(ElfW(Nhdr)) <= notes.size()) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes.data() + at, sizeof header);
    const std::size_t name_at = at + sizeof header;
    const std::size_t desc_at = name_at + align4(header.n_namesz);
    const std::size_t next = desc_at + align4(header.n_descsz);
    // Stops at a description that runs past the block; next < at catches sizes so large the sum
    // wraps around.
    if (desc_at + header.n_descsz > notes.size() || next < at) {
      return {};
    }
    // The name "GNU" counts its terminating NUL, hence 4 bytes.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
      return hex(notes.subspan(desc_at, header.n_descsz));
    }
    at = next;
  }
  return {};
}

std::string program_path() {
  std::array<char, 4096> path{};
  // readlink writes no terminating NUL, so the returned length bounds the string; -1 or 0 gives an
  // empty path.
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string();
}

// adds and subs are the loader's counters at the last full walk; valid says images holds that
// walk's result.
struct ImageCache {
  std::mutex mutex;
  unsigned long long adds = 0;
  unsigned long long subs = 0;
  bool valid = false;
  std::vector<Image> images;
};

// Per-call state carried through dl_iterate_phdr's void pointer; first marks the callback where
// the counters are checked.
struct Walk {
  ImageCache& cache;
  bool unchanged = false;
  bool first = true;
  std::vector<Image> images;
};

int visit(dl_phdr_info* info, std::size_t size, void* walk_pointer) {
  auto& walk = *static_cast<Walk*>(walk_pointer);
  if (walk.first) {
    walk.first = false;
    // The counters exist only when the loader's struct is large enough to hold them; without them
    // nothing is compared and every call walks again.
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
      if (walk.cache.valid && walk.cache.adds == info->dlpi_adds && walk.cache.subs == info->dlpi_subs) {
        walk.unchanged = true;
        // A nonzero return stops dl_iterate_phdr at once, leaving the cached list in use.
        return 1;
      }
      walk.cache.adds = info->dlpi_adds;
      walk.cache.subs = info->dlpi_subs;
    }
  }
  std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (name.empty()) {
    // The loader lists the program first with an empty name, so an empty name counts as the
    // program only while no image is kept yet; later nameless images are dropped below.
    name = walk.images.empty() ? program_path() : std::string();
  }
  if (name.empty() || name.front() != '/') {
    return 0;  // the vDSO and other images without a file
  }
  // The span covers every loadable segment relative to the load bias. With bias 0x7f0000000000 and
  // segments 0x0-0x1000 and 0x2000-0x5000, the image gets address 0x7f0000000000 and size 0x5000.
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  std::string code_id;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD) {
      low = std::min<std::uintptr_t>(low, segment.p_vaddr);
      high = std::max<std::uintptr_t>(high, segment.p_vaddr + segment.p_memsz);
    } else if (segment.p_type == PT_NOTE && code_id.empty()) {
      // The loader gives the image's addresses as integers.
      const std::uintptr_t notes_at = info->dlpi_addr + segment.p_vaddr;
      const auto* notes =
          reinterpret_cast<const unsigned char*>(notes_at);  // NOLINT(performance-no-int-to-ptr)
      // Only the first note segment that yields an id is kept.
      code_id = build_id_in_notes({notes, segment.p_memsz});
    }
  }
  // An image without a loadable segment keeps low above high and is skipped.
  if (low < high) {
    walk.images.push_back(Image{std::move(name), info->dlpi_addr + low, high - low, std::move(code_id)});
  }
  return 0;
}

// The whole text must be hexadecimal: "7f00" gives 0x7f00, while "7f0g" gives nothing.
std::optional<std::uintptr_t> read_hex(std::string_view text) {
  std::uintptr_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::vector<std::uintptr_t> capture_stack(std::size_t skip) {
  std::array<void*, max_frames> frames{};
  const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
  std::vector<std::uintptr_t> addresses;
  // Starting at 1 + skip drops this function's own frame and the requested ones; a negative count
  // is treated as none.
  for (std::size_t i = 1 + skip; i < static_cast<std::size_t>(std::max(count, 0)); ++i) {
    addresses.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  return addresses;
}

std::vector<Image> loaded_images() {
  static ImageCache cache;
  std::lock_guard lock(cache.mutex);
  Walk walk{cache, false, true, {}};
  dl_iterate_phdr(visit, &walk);
  // On an unchanged walk the cached list stands; the lock keeps one walk and one update at a time.
  if (!walk.unchanged) {
    cache.images = std::move(walk.images);
    cache.valid = true;
  }
  return cache.images;
}

std::vector<Image> images_from_maps(std::string_view maps) {
  struct Range {
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    bool executable = false;
    std::size_t order = 0;
  };
  // Mappings are grouped by file path; order keeps each file's first appearance, because the map
  // itself sorts by path.
  std::map<std::string, Range, std::less<>> files;
  while (!maps.empty()) {
    const auto line_end = maps.find('\n');
    std::string_view line = maps.substr(0, line_end);
    maps = line_end == std::string_view::npos ? std::string_view() : maps.substr(line_end + 1);
    // start-end perms offset dev inode path
    const auto path_at = line.find('/');
    const auto dash = line.find('-');
    const auto blank = line.find(' ');
    // A usable line has a dash before its first blank and a '/' after it, so anonymous mappings
    // and ones such as "[heap]" are skipped.
    if (path_at == std::string_view::npos || dash == std::string_view::npos ||
        blank == std::string_view::npos || dash > blank || path_at < blank) {
      continue;
    }
    const auto low = read_hex(line.substr(0, dash));
    const auto high = read_hex(line.substr(dash + 1, blank - dash - 1));
    if (!low || !high) {
      continue;
    }
    std::string_view path = line.substr(path_at);
    // Strips the 10 characters of " (deleted)" so the file's mappings group under its plain path.
    if (path.ends_with(" (deleted)")) {
      path.remove_suffix(10);
    }
    auto [entry, added] = files.try_emplace(std::string(path));
    if (added) {
      // files.size() right after the insert numbers files 1, 2, 3 in the order they first appear.
      entry->second.order = files.size();
    }
    entry->second.low = std::min(entry->second.low, *low);
    entry->second.high = std::max(entry->second.high, *high);
    // The permissions are the 4 characters after the first blank, such as "r-xp".
    entry->second.executable =
        entry->second.executable || line.substr(blank + 1, 4).find('x') != std::string_view::npos;
  }
  std::vector<std::pair<std::size_t, Image>> ordered;
  for (const auto& [path, range] : files) {
    if (range.executable && range.low < range.high) {
      ordered.emplace_back(range.order, Image{path, range.low, range.high - range.low, read_build_id(path)});
    }
  }
  // Restores first-appearance order, so the program, listed first in a maps text, comes first as
  // in loaded_images.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Image> images;
  images.reserve(ordered.size());
  for (auto& [order, image] : ordered) {
    images.push_back(std::move(image));
  }
  return images;
}

std::string read_build_id(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  ElfW(Ehdr) header{};
  // Only 64-bit ELF files whose program header size matches this build's are read.
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(ElfW(Phdr))) {
    return {};
  }
  for (ElfW(Half) i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) {
      return {};
    }
    // Note segments over 64 KiB are skipped, which bounds the buffer read below.
    if (segment.p_type != PT_NOTE || segment.p_filesz > 65536) {
      continue;
    }
    std::vector<unsigned char> notes(segment.p_filesz);
    in.seekg(static_cast<std::streamoff>(segment.p_offset));
    if (!in.read(reinterpret_cast<char*>(notes.data()), static_cast<std::streamsize>(notes.size()))) {
      return {};
    }
    if (auto id = build_id_in_notes(notes); !id.empty()) {
      return id;
    }
  }
  return {};
}

std::string debug_id(std::string_view code_id) {
  if (code_id.empty()) {
    return {};
  }
  // Takes 32 hex digits, that is 16 bytes; "abcd" becomes "abcd" followed by 28 zeros.
  std::string bytes(code_id.substr(0, 32));
  bytes.resize(32, '0');
  // Bytes 0-3, 4-5 and 6-7 are reversed: the UUID's first three fields read little-endian.
  const auto swapped = [&](std::size_t at, std::size_t count) {
    std::string field;
    // Emits the digit pairs backwards: "f1c3bcc0" gives "c0bcc3f1".
    for (std::size_t i = count; i-- > 0;) {
      field += bytes.substr(at + i * 2, 2);
    }
    return field;
  };
  // Offsets count hex digits, so 8 and 12 are bytes 4 and 6.
  return swapped(0, 4) + "-" + swapped(8, 2) + "-" + swapped(12, 2) + "-" + bytes.substr(16, 4) + "-" +
         bytes.substr(20, 12);
}

}  // namespace zelvo::telemetry
