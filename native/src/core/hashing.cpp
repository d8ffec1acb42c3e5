/*
 * Turns a file's contents into an upper-case hexadecimal BLAKE3 digest, and a file's size into
 * decimal text. hash_file opens the file read-only, feeds each fixed-size read into the hasher
 * until a read delivers zero bytes, and formats the digest. local_file_hash and local_file_size
 * collapse any failure into the empty text. get_zelvo_version_number turns failures into messages,
 * and LocalFileSizes reuses one reader for many size queries.
 */
#include "core/hashing.hpp"

#include <blake3.h>
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "telemetry/log.hpp"

namespace zelvo::core {
namespace {

// One read request; the block of this size is allocated once per file and reused.
constexpr std::size_t read_block_size = 1'024'000;

std::string upper_hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Each byte takes two characters, so a 32-byte digest gives 64 digits.
  std::string text(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    // The high nibble comes first: the byte 0x3A becomes "3A".
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

std::expected<std::string, std::error_code> hash_file(std::string_view path) {
  log::info(log::target::utils, "File Path {}", path);

  auto file = platform::ReadOnlyFile::open(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // Left uninitialised: only the bytes that a read delivers are ever looked at.
  const std::unique_ptr<char[]> block(new char[read_block_size]);
  for (;;) {
    // A failed read ends the hash with its error, interrupted reads included: nothing is retried.
    auto delivered = file->read({block.get(), read_block_size});
    if (!delivered) {
      return std::unexpected(delivered.error());
    }
    // A read that delivers zero bytes marks the end of the file; an empty file still hashes to the
    // digest of no input.
    if (*delivered == 0) {
      break;
    }
    blake3_hasher_update(&hasher, block.get(), *delivered);
  }

  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return upper_hex(digest, sizeof digest);
}

std::string local_file_hash(std::string_view path) {
  // Any failure gives the empty text, which never equals a 64-digit digest in a comparison.
  return hash_file(path).value_or(std::string());
}

std::string local_file_size(std::string_view path) {
  auto size = platform::file_size(path);
  return size ? std::to_string(*size) : std::string();
}

std::string LocalFileSizes::operator()(std::string_view path) {
  auto size = reader_.size_of(path);
  return size ? std::to_string(*size) : std::string();
}

std::expected<std::string, std::string> get_zelvo_version_number(const records::GameInstall& install) {
  // The backslash is added whatever separators game_path already uses.
  const std::string path = install.game_path + "\\" + "zelvo-mod.exe";
  auto digest = hash_file(path);
  // Only the not-a-regular-file case gets its own message naming the path; every other error is
  // given as the OS's text.
  if (!digest && digest.error() == platform::not_a_regular_file()) {
    return std::unexpected(fmt::format("{} is not a regular file", path));
  }
  if (!digest) {
    return std::unexpected(platform::os_error_text(digest.error()));
  }
  return *std::move(digest);
}

}  // namespace zelvo::core
