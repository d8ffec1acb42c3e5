#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelvo::test {

// 25 crash files in `folder`, as fatal signals of earlier runs would have left them: the names of
// the list it gives, oldest first by time. Their text order is not their time order: process ids
// 9 and 10 alternate and the seconds pass from 999 to 1000; the last two share their second, and
// the one of process 9 was written later. Each file's thread is "t<index>" in that order.
inline std::vector<std::string> write_crash_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) {
    const int seconds = 990 + (i == 24 ? 23 : i);
    const int pid = i == 24 ? 9 : (i % 2 == 0 ? 9 : 10);
    names.push_back(std::to_string(pid) + "-" + std::to_string(seconds) + ".crash");
    const auto file = folder / names.back();
    write_file(file, "zelvo-crash 1\nsignal 11\ntime " + std::to_string(seconds) + "\nthread t" +
                         std::to_string(i) + "\nrelease zelvo-launcher@0.11.0\nframes 1\n0x10\nmaps\n");
    const std::chrono::sys_seconds written{std::chrono::seconds(1'000'000'000 + i)};
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(written));
  }
  return names;
}

}  // namespace zelvo::test
