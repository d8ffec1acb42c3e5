#pragma once

#include <sodium.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

// Real minisign keys and signatures (made by Debian's minisign) and ZIP archives for the update
// tests: made by the zip tool where it can, written here where no tool writes what a test needs
// (zstd entries, unsafe names, links and devices).
namespace zelvo::test::update_fixtures {

inline std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

inline void run_or_throw(const std::vector<std::string>& argv) {
  const auto result = run_process(argv);
  if (result.exit_code != 0) {
    throw std::runtime_error(argv.front() + " failed: " + result.err + result.out);
  }
}

// A minisign key pair without a password, made by minisign itself.
class KeyPair {
 public:
  explicit KeyPair(const std::filesystem::path& folder)
      : public_file_(folder / "key.pub"), secret_file_(folder / "key.sec") {
    std::filesystem::create_directories(folder);
    run_or_throw({"/usr/bin/minisign", "-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
  }

  // The public key as the launcher's setting holds it: the Base64 of the whole file.
  std::string public_key() const { return base64(read_file(public_file_)); }

  // The Base64 of the signature file that minisign makes for `file` (prehashed, or legacy).
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "zelvo test package") const {
    const auto signature = file.string() + ".minisig";
    std::vector<std::string> argv{
        "/usr/bin/minisign", "-S", "-s",           secret_file_.string(), "-m", file.string(), "-x",
        signature,           "-t", trusted_comment};
    if (legacy) {
      argv.emplace_back("-l");
    }
    run_or_throw(argv);
    return base64(read_file(signature));
  }

 private:
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

// One entry of a ZIP archive written by ZipWriter.
struct ZipEntry {
  std::string name;
  std::string content;
  std::uint32_t mode = 0100644;  // the Unix mode, file type included (0120777 for a link)
  bool zstd = false;             // method 93 with the zstd tool's frame; otherwise stored
};

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1U) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

// Writes a ZIP archive made on Unix: stored or zstd entries, names and modes as given.
inline void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries,
                      const std::filesystem::path& scratch) {
  std::string out;
  std::string central;
  const auto put16 = [](std::string& to, std::uint32_t value) {
    to += static_cast<char>(value & 0xFFU);
    to += static_cast<char>((value >> 8U) & 0xFFU);
  };
  const auto put32 = [&](std::string& to, std::uint32_t value) {
    put16(to, value & 0xFFFFU);
    put16(to, value >> 16U);
  };
  for (const auto& entry : entries) {
    std::string data = entry.content;
    std::uint32_t method = 0;
    std::uint32_t needed = 10;
    if (entry.zstd) {
      const auto raw = scratch / "zstd-input";
      write_file(raw, entry.content);
      run_or_throw({"/usr/bin/zstd", "-q", "-f", raw.string(), "-o", (scratch / "zstd-output").string()});
      data = read_file(scratch / "zstd-output");
      method = 93;
      needed = 63;
    }
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto crc = crc32(entry.content);
    const auto fields = [&](std::string& to) {
      put16(to, needed);
      put16(to, 0);  // flags
      put16(to, method);
      put16(to, 0);     // time
      put16(to, 0x21);  // 1980-01-01
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(data.size()));
      put32(to, static_cast<std::uint32_t>(entry.content.size()));
      put16(to, static_cast<std::uint32_t>(entry.name.size()));
      put16(to, 0);  // extra field
    };
    put32(out, 0x04034b50U);
    fields(out);
    out += entry.name;
    out += data;

    put32(central, 0x02014b50U);
    put16(central, (3U << 8U) | 63U);  // made on Unix
    fields(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, entry.mode << 16U);
    put32(central, offset);
    central += entry.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50U);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  write_file(archive, out);
}

// Packs the files below `folder` with the zip tool (paths relative to it, modes kept) with
// `options` such as "-0" (stored) or "-Z", "bzip2".
inline void zip_folder(const std::filesystem::path& archive, const std::filesystem::path& folder,
                       const std::vector<std::string>& options) {
  // zip names entries relative to its working folder: run it there through sh.
  std::string command = "cd '" + folder.string() + "' && zip -q -r -X";
  for (const auto& option : options) {
    command += " " + option;
  }
  command += " '" + archive.string() + "' .";
  run_or_throw({"/bin/sh", "-c", command});
}

}  // namespace zelvo::test::update_fixtures
