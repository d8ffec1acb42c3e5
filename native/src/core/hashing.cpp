#include "core/hashing.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_paths.hpp"
#include "platform/os_error.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {
namespace {

// One read request; the block of this size is allocated once per file and reused.
constexpr std::size_t read_block_size = 1'024'000;

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

// A file descriptor owned for its lifetime: closed on every way out of the function.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

// The file-system path of a path text. A text holding a NUL byte cannot be passed to the
// system whole, and cut short it would name another file, so it is refused.
std::expected<std::filesystem::path, std::error_code> system_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::error_code(EINVAL, std::system_category()));
  }
  return platform::to_fs_path(text);
}

std::string upper_hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

std::expected<std::string, std::error_code> hash_file(std::string_view path) {
  log::info(log::target::utils, "File Path {}", path);

  auto fs_path = system_path(path);
  if (!fs_path) {
    return std::unexpected(fs_path.error());
  }
  const OwnedFd file(::open(fs_path->c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(last_os_error());
  }
  // Opening a folder read-only succeeds here, but a folder has no content to hash.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return std::unexpected(last_os_error());
  }
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(std::error_code(EISDIR, std::system_category()));
  }
  // Only a hint for the read-ahead; hashing is correct whatever the answer.
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // Left uninitialised: only the bytes that read() delivers are ever looked at.
  const std::unique_ptr<char[]> block(new char[read_block_size]);
  for (;;) {
    // A failed read ends the hash with its error, interrupted reads included: nothing is retried.
    const ssize_t delivered = ::read(file.get(), block.get(), read_block_size);
    if (delivered < 0) {
      return std::unexpected(last_os_error());
    }
    if (delivered == 0) {
      break;
    }
    blake3_hasher_update(&hasher, block.get(), static_cast<std::size_t>(delivered));
  }

  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return upper_hex(digest, sizeof digest);
}

std::string local_file_hash(std::string_view path) {
  return hash_file(path).value_or(std::string());
}

std::string local_file_size(std::string_view path) {
  auto fs_path = system_path(path);
  if (!fs_path) {
    return {};
  }
  // stat() follows links and answers for any kind of file, folders included.
  struct stat status {};
  if (::stat(fs_path->c_str(), &status) != 0) {
    return {};
  }
  return std::to_string(status.st_size);
}

std::expected<std::string, std::string> get_zelvo_version_number(const records::GameInstall& install) {
  const std::string path = install.game_path + "\\" + "zelvo-mod.exe";
  auto digest = hash_file(path);
  if (!digest) {
    return std::unexpected(platform::os_error_text(digest.error()));
  }
  return *std::move(digest);
}

}  // namespace zelvo::core
