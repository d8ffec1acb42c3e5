#pragma once

#include <string>
#include <vector>

namespace zelvo::test {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `argv` to its end with the current environment and collects what it printed.
ProcessResult run_process(const std::vector<std::string>& argv);

}  // namespace zelvo::test
