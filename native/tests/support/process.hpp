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

// A program started in the background with the current environment, its output sent to
// /dev/null. Killed and reaped when the object goes, if it still runs.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends `signal` and waits for the program to end.
  void kill_and_wait(int signal);

 private:
  int pid_ = -1;
};

}  // namespace zelvo::test
