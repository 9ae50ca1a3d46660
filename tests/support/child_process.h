// Running a program as a child process and capturing what it writes, for the
// end-to-end tests. One implementation per platform.
#pragma once

#include <string>
#include <vector>

namespace vantrim::test {

struct TChildResult {
  int ExitCode = -1;
  std::string Out;        // standard output, exact bytes
  std::string Err;        // standard error, exact bytes
  bool TimedOut = false;  // killed at the end of TChildOptions::TimeLimitSeconds
};

struct TChildOptions {
  std::string WorkingDir;             // empty: the test's own current folder
  std::vector<std::string> Env;       // "NAME=value" entries added to (or replacing in) the environment
  std::vector<std::string> UnsetEnv;  // names removed from the environment
  std::vector<std::string> Wrapper;   // POSIX: a command put before the program (e.g. setpriv ...)
  bool CloseStdout = false;           // start the child with no standard output at all
  int TimeLimitSeconds = 0;           // above 0: a child still running then is killed
};

// Runs program with args (argv[1..]) and waits for it, or with a time limit
// until the limit and then kills it. Standard input is empty.
TChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                      const TChildOptions& options = {});

}  // namespace vantrim::test
