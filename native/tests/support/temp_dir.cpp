/*
 * Test helpers that each own one side effect for a scope: a folder made by mkdtemp and deleted
 * with its contents on destruction, an environment variable set and later restored, and the
 * working folder switched and later switched back. Two plain functions write and read whole files
 * in binary mode. The destructors report no errors, so cleanup cannot throw while a test is
 * unwinding.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace zelvo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the name of the
  // folder it created.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::create_directories(file.parent_path());
  // trunc drops any earlier content, and binary keeps the bytes, line ends included, exactly as
  // given.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

std::string read_file(const std::filesystem::path& file) {
  // When the file cannot be opened, nothing is copied and the result is empty.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // The old value, or its absence, is saved before the change so the destructor can put back
  // exactly what was there.
  if (const char* old = std::getenv(name_.c_str())) {
    had_value_ = true;
    old_value_ = old;
  }
  // NOLINTBEGIN(concurrency-mt-unsafe): no other thread reads the environment now (header)
  if (value) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
  // NOLINTEND(concurrency-mt-unsafe)
}

ScopedEnv::~ScopedEnv() {
  // NOLINTBEGIN(concurrency-mt-unsafe): no other thread reads the environment now (header)
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
  // NOLINTEND(concurrency-mt-unsafe)
}

// previous_ is read in the initialiser list, before the switch below, so the destructor returns to
// the folder in use when the object was made.
ScopedWorkingFolder::ScopedWorkingFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace zelvo::test
