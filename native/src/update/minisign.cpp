/*
 * Checks minisign signatures with libsodium. The public key and the signature each arrive as the
 * standard Base64 of a whole minisign file; that file is decoded and split into lines, and each
 * key or signature line is decoded again into fixed-size parts. read_public_key yields the key id
 * and the Ed25519 key. verify_file matches the key id, verifies the Ed25519 signature over the
 * file's BLAKE2b digest or over the file itself, then verifies the global signature over the
 * signature and the trusted comment. Both public calls initialise libsodium before using it.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace zelvo::update {

namespace {

constexpr std::size_t signature_bytes = crypto_sign_BYTES;          // 64
constexpr std::size_t digest_bytes = crypto_generichash_BYTES_MAX;  // 64, as minisign hashes

void initialise_sodium() {
  // sodium_init answers a negative value on failure, and calling it again after a success is
  // allowed, so each verification may call it.
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium could not be initialised");
  }
}

// Whether every character of `text` is in the standard Base64 alphabet (A-Z, a-z, 0-9, "+", "/"),
// but for at most two "=" at its end. libsodium decodes the bytes 0x80 to 0xFF as "/", so a text
// holding them would pass as the Base64 of other bytes.
bool has_base64_alphabet(std::string_view text) {
  // Counts the trailing "=". For "QUJD==", the last other character is at index 3, so the cut is 4
  // and padding is 2. With no other character, npos + 1 wraps to 0 and the whole text counts as
  // padding, so "=" or "==" leaves an empty text.
  const std::size_t padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
  if (padding > 2) {
    return false;
  }
  text.remove_suffix(padding);
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

// Standard Base64 (padding required) decoded, whitespace not allowed; none when it is not that.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  if (!has_base64_alphabet(text)) {
    return std::nullopt;
  }
  // Three bytes per four characters, plus room: 8 characters give 6 + 3 = 9 bytes, and the decoded
  // length never exceeds that.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // The decoder must also have consumed the whole text; anything left over means the text is not
  // Base64.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a text file: split at "\n", a "\r" before it dropped, no line after a final "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string as_text(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// minisign shows a key id as the hexadecimal of its little-endian number.
std::string key_id_text(std::span<const unsigned char, 8> id) {
  std::string text;
  // Counts i from 7 down to 0, so the last byte, the most significant of the little-endian number,
  // is printed first.
  for (auto i = id.size(); i-- > 0;) {
    text += fmt::format("{:02X}", id[i]);
  }
  return text;
}

// Reads `file` in pieces, handing each to `consume`.
template <class Consume>
std::expected<void, std::string> read_pieces(const std::filesystem::path& file, Consume consume) {
  auto opened = platform::ReadOnlyFile::open(file.native());
  if (!opened) {
    return std::unexpected(
        fmt::format("the package cannot be read: {}", platform::os_error_text(opened.error())));
  }
  // One 256 KiB buffer is reused for every piece; a read of 0 bytes ends the file.
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto read = opened->read(buffer);
    if (!read) {
      return std::unexpected(
          fmt::format("the package cannot be read: {}", platform::os_error_text(read.error())));
    }
    if (*read == 0) {
      return {};
    }
    consume(std::span<const char>(buffer.data(), *read));
  }
}

}  // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view file_base64) {
  initialise_sodium();
  const std::string_view invalid = "the update public key is not a minisign public key";
  const auto file = decode_base64(file_base64);
  if (!file) {
    return std::unexpected(std::string(invalid));
  }
  const auto text = as_text(*file);
  const auto lines = lines_of(text);
  // The decoded file must be exactly two lines; a line end after the key line is allowed, because
  // lines_of makes no line after a final "\n".
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
    return std::unexpected(std::string(invalid));
  }
  const auto key_line = decode_base64(lines[1]);
  // 42 bytes: the 2-byte "Ed" algorithm, then the key id at offset 2 (8 bytes) and the key at
  // offset 10 (32 bytes).
  if (!key_line || key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') {
    return std::unexpected(std::string(invalid));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), key_line->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), key_line->data() + 10, key.key.size());
  return key;
}

std::expected<std::string, std::string> verify_file(const PublicKey& key, std::string_view signature_base64,
                                                    const std::filesystem::path& file) {
  initialise_sodium();
  const std::string_view invalid = "the package's signature is not a minisign signature";
  const auto decoded = decode_base64(signature_base64);
  if (!decoded) {
    return std::unexpected(std::string(invalid));
  }
  const auto text = as_text(*decoded);
  const auto lines = lines_of(text);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string(invalid));
  }
  const auto signature = decode_base64(lines[1]);
  const auto global_signature = decode_base64(lines[3]);
  // The signature line decodes to 74 bytes (2 for the algorithm, 8 for the key id, 64 for the
  // signature), and the global signature line decodes to 64.
  if (!signature || signature->size() != 2 + 8 + signature_bytes || !global_signature ||
      global_signature->size() != signature_bytes) {
    return std::unexpected(std::string(invalid));
  }
  // "ED": the signature covers the 64-byte BLAKE2b digest of the file. "Ed": it covers the file's
  // bytes themselves.
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) {
    return std::unexpected(std::string("the package's signature uses an unknown algorithm"));
  }
  const std::span<const unsigned char, 8> key_id(signature->data() + 2, 8);
  // A signature made with another key is refused before the file is read, and the error names both
  // key ids.
  if (!std::equal(key_id.begin(), key_id.end(), key.key_id.begin())) {
    return std::unexpected(fmt::format("the package is signed with another key ({}, not {})",
                                       key_id_text(key_id), key_id_text(key.key_id)));
  }
  const unsigned char* const sig = signature->data() + 10;

  int verified = -1;
  if (prehashed) {
    crypto_generichash_state state;
    // An unkeyed BLAKE2b with a 64-byte output, fed piece by piece, so the file is never held in
    // memory at once.
    crypto_generichash_init(&state, nullptr, 0, digest_bytes);
    auto read = read_pieces(file, [&](std::span<const char> piece) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
    if (!read) {
      return std::unexpected(read.error());
    }
    std::array<unsigned char, digest_bytes> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    verified = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data());
  } else {
    // The legacy kind signs the whole message, so the file is gathered into memory in full before
    // it is verified.
    std::vector<unsigned char> whole;
    auto read = read_pieces(
        file, [&](std::span<const char> piece) { whole.insert(whole.end(), piece.begin(), piece.end()); });
    if (!read) {
      return std::unexpected(read.error());
    }
    verified = crypto_sign_verify_detached(sig, whole.data(), whole.size(), key.key.data());
  }
  if (verified != 0) {
    return std::unexpected(std::string("the package's signature does not verify"));
  }

  // The global signature covers the signature and the trusted comment, so neither can be swapped.
  const auto comment = lines[2].substr(trusted_prefix.size());
  // The message is the 64 signature bytes followed by the trusted comment without its "trusted
  // comment: " prefix.
  std::vector<unsigned char> signed_comment(sig, sig + signature_bytes);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global_signature->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  }
  // The trusted comment is returned only after both signatures verify.
  return std::string(comment);
}

}  // namespace zelvo::update
