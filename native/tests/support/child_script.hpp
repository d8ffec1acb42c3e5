#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace zelvo::test {

// Waits up to `timeout` for `file` to exist.
inline bool wait_for_file(const std::filesystem::path& file,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An executable shell script at `program` that records its arguments (one per line) in
// <records>/args and its working folder in <records>/cwd, waits until <records>/release exists,
// then writes <records>/done. Lets a test see what a started program received and that the
// starter did not wait for it.
inline void write_recording_script(const std::filesystem::path& program,
                                   const std::filesystem::path& records) {
  const std::string dir = records.string();
  write_file(program,
             "#!/bin/sh\n"
             "printf '%s\\n' \"$@\" > '" +
                 dir + "/args.tmp' && mv '" + dir + "/args.tmp' '" + dir +
                 "/args'\n"
                 "pwd -P > '" +
                 dir +
                 "/cwd'\n"
                 "i=0; while [ ! -e '" +
                 dir +
                 "/release' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                 "touch '" +
                 dir + "/done'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

}  // namespace zelvo::test
