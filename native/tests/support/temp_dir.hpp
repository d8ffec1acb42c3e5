#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `file`, creating the folders above it.
void write_file(const std::filesystem::path& file, std::string_view content);

// The whole content of `file`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// Sets an environment variable for the life of the object and restores the old value after.
// setenv is not thread-safe: create and destroy one only while no other thread reads the
// environment (a runtime's workers may exist, but idle).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr unsets it
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_value_;
  bool had_value_ = false;
};

// Makes `folder` the process's working folder for the life of the object and returns to the
// previous one after. The working folder is the whole process's: no other thread may depend on it.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace zelvo::test
