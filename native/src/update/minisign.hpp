#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Signatures made by minisign, checked with libsodium's Ed25519 and BLAKE2b.
namespace zelvo::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads the standard Base64 of a whole minisign public-key file: an "untrusted comment:" line, then
// the Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key (a line end after it or not).
std::expected<PublicKey, std::string> read_public_key(std::string_view file_base64);

// Checks `file` against `signature_base64`, the standard Base64 of a whole minisign signature file
// (an untrusted comment line, the signature line, a "trusted comment: " line, the global signature
// line). Both signature kinds are accepted: "ED" signs the file's 64-byte BLAKE2b digest (the file
// is read in pieces), legacy "Ed" signs the file itself (the file is read whole into memory). The
// signature's key id must be `key`'s, the signature must verify, and so must the global signature
// over the signature and the trusted comment. Answers the trusted comment; the error says which
// check failed, or that the file could not be read.
std::expected<std::string, std::string> verify_file(const PublicKey& key, std::string_view signature_base64,
                                                    const std::filesystem::path& file);

}  // namespace zelvo::update
