// embed-assets INPUT_DIR OUTPUT_DIR NAME: compresses every file below INPUT_DIR with brotli and
// writes, into OUTPUT_DIR, what puts them into a program as the table zelvo::embedded::NAME():
//   NAME.blob                    the compressed files, one after another
//   NAME.s                       assembly that includes NAME.blob as the symbol zelvo_embedded_NAME_blob
//   NAME.cpp                     the table: path, place in the blob, decompressed size; the script hash
//   include/embedded/NAME.hpp    its declaration
// The bytes go in through the assembler's .incbin because a compiler given a multi-megabyte array
// literal takes seconds and gigabytes. A file whose content would not change is left untouched, so
// an unchanged folder rebuilds nothing. See zelvo_embed_assets() in native/cmake/EmbedAssets.cmake.

#include <brotli/encode.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/page_script.hpp"

namespace {

namespace fs = std::filesystem;

struct File {
  std::string path;  // "/"-rooted, "/"-separated
  std::string content;
  std::string compressed;
};

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + file.string());
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces `file` only when its content differs (through a temporary and a rename, so that an
// interrupted build never leaves half a file).
void update(const fs::path& file, std::string_view content) {
  std::error_code ignored;
  if (fs::exists(file, ignored) && fs::file_size(file, ignored) == content.size() && read(file) == content) {
    return;
  }
  fs::create_directories(file.parent_path());
  auto temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, file);
}

bool is_identifier(std::string_view name) {
  const auto word = [](char c, bool first) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
  };
  return !name.empty() && word(name.front(), true) &&
         std::ranges::all_of(name.substr(1), [&](char c) { return word(c, false); });
}

std::vector<File> collect(const fs::path& folder) {
  std::vector<File> files;
  for (const auto& entry :
       fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink)) {
    if (entry.is_regular_file()) {
      files.push_back(
          {"/" + entry.path().lexically_relative(folder).generic_string(), read(entry.path()), {}});
    }
  }
  std::ranges::sort(files, {}, &File::path);
  return files;
}

BrotliEncoderMode mode_of(std::string_view path) {
  for (std::string_view text : {".html", ".js", ".mjs", ".css", ".json", ".map", ".svg", ".txt"}) {
    if (path.ends_with(text)) {
      return BROTLI_MODE_TEXT;
    }
  }
  return BROTLI_MODE_GENERIC;
}

std::string compress(const File& file) {
  std::string out(BrotliEncoderMaxCompressedSize(file.content.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, mode_of(file.path),
                             file.content.size(), reinterpret_cast<const std::uint8_t*>(file.content.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("cannot compress " + file.path);
  }
  out.resize(size);
  return out;
}

// Compresses the files on a few threads: at the highest quality brotli runs at about a megabyte a
// second, and a page has a few large files beside many small ones.
void compress_all(std::vector<File>& files) {
  const std::size_t workers =
      std::min<std::size_t>({std::max(std::thread::hardware_concurrency(), 1u), 4, files.size()});
  std::atomic<std::size_t> next = 0;
  std::exception_ptr failure;
  std::atomic_flag failed;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (auto i = next++; i < files.size(); i = next++) {
          try {
            files[i].compressed = compress(files[i]);
          } catch (...) {
            if (!failed.test_and_set()) {
              failure = std::current_exception();
            }
          }
        }
      });
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// The hash of the script bundle that /index.html loads; empty when it loads none.
std::string page_script_hash(const std::vector<File>& files) {
  const auto page = std::ranges::find(files, "/index.html", &File::path);
  if (page == files.end()) {
    return {};
  }
  const auto source = zelvo::tools::first_script_source(page->content);
  if (!source) {
    return {};
  }
  const auto path = zelvo::tools::script_asset_path(*source);
  if (!path) {
    throw std::runtime_error("/index.html: " + path.error());
  }
  const auto bundle = std::ranges::find(files, *path, &File::path);
  if (bundle == files.end()) {
    throw std::runtime_error("/index.html loads " + *path + ", which is not among the files");
  }
  return zelvo::tools::script_hash(bundle->content);
}

// `text` as the inside of a double-quoted literal that C++ and the assembler read alike: printable
// ASCII as itself, everything else as a three-digit octal escape.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += fmt::format("\\{:03o}", byte);
    }
  }
  return out + "\"";
}

std::string assembly(std::string_view name, const fs::path& blob) {
  const auto symbol = fmt::format("zelvo_embedded_{}_blob", name);
  return fmt::format(
      "/* Generated by embed-assets. Do not edit. */\n"
      "  .section .rodata.{0},\"a\"\n"
      "  .balign 16\n"
      "  .globl {0}\n"
      "  .type {0}, %object\n"
      "{0}:\n"
      "  .incbin {1}\n"
      "  .size {0}, . - {0}\n"
      "  .section .note.GNU-stack,\"\",%progbits\n",
      symbol, literal(blob.string()));
}

std::string header(std::string_view name) {
  return fmt::format(
      "// Generated by embed-assets. Do not edit.\n"
      "#pragma once\n\n"
      "#include \"assets/assets.hpp\"\n\n"
      "namespace zelvo::embedded {{\n\n"
      "// The files embedded as {0} (zelvo_embed_assets() in native/cmake/EmbedAssets.cmake).\n"
      "shell::AssetTable {0}();\n\n"
      "}}  // namespace zelvo::embedded\n",
      name);
}

std::string table(std::string_view name, const std::vector<File>& files, std::string_view script_hash) {
  std::string out = fmt::format(
      "// Generated by embed-assets. Do not edit.\n"
      "#include \"embedded/{0}.hpp\"\n\n"
      "extern \"C\" const unsigned char zelvo_embedded_{0}_blob[];\n\n"
      "namespace zelvo::embedded {{\n\n"
      "shell::AssetTable {0}() {{\n",
      name);
  if (files.empty()) {
    out += fmt::format("  return {{{{}}, {}}};\n", literal(script_hash));
  } else {
    out += fmt::format(
        "  static const unsigned char* const blob = zelvo_embedded_{}_blob;\n"
        "  static const shell::Asset assets[] = {{\n",
        name);
    std::size_t offset = 0;
    for (const auto& file : files) {
      out += fmt::format("      {{{}, {{blob + {}, {}}}, {}}},\n", literal(file.path), offset,
                         file.compressed.size(), file.content.size());
      offset += file.compressed.size();
    }
    out += fmt::format("  }};\n  return {{assets, {}}};\n", literal(script_hash));
  }
  return out + "}\n\n}  // namespace zelvo::embedded\n";
}

void run(const fs::path& input, const fs::path& output, std::string_view name) {
  if (!fs::is_directory(input)) {
    throw std::runtime_error(input.string() + " is not a folder");
  }
  if (sodium_init() < 0) {
    throw std::runtime_error("cannot initialise libsodium");
  }
  auto files = collect(input);
  const auto hash = page_script_hash(files);
  compress_all(files);

  std::string blob;
  for (const auto& file : files) {
    blob += file.compressed;
  }
  const auto blob_file = fs::absolute(output / (std::string(name) + ".blob"));
  update(blob_file, blob);
  update(output / (std::string(name) + ".s"), assembly(name, blob_file));
  update(output / (std::string(name) + ".cpp"), table(name, files, hash));
  update(output / "include" / "embedded" / (std::string(name) + ".hpp"), header(name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !is_identifier(argv[3])) {
    std::fprintf(stderr, "usage: %s INPUT_DIR OUTPUT_DIR NAME  (NAME: a C++ identifier)\n", argv[0]);
    return 2;
  }
  try {
    run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed-assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
