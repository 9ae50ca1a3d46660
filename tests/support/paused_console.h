// A child process whose standard output is a terminal that the test pauses
// the way a user pauses a console with Ctrl-S: a pseudo-terminal with flow
// control (IXON), sent XOFF once a chosen line has come and XON to go on. The
// child then stands still in its next console write, before it takes the
// step that follows that write. POSIX only.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace vantrim::test {

class TConsoleChild {
 public:
  // Starts program with args; env ("NAME=value") is put over the test's
  // environment. Standard input is /dev/null, standard error a pipe.
  // With pausedFromTheStart the console is paused before the child starts,
  // so that it stands still in its very first console write (WaitInWrite).
  TConsoleChild(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, bool pausedFromTheStart = false);
  ~TConsoleChild();  // kills and reaps a child that still runs
  TConsoleChild(const TConsoleChild&) = delete;
  TConsoleChild& operator=(const TConsoleChild&) = delete;

  // Reads the console until line (without its CR LF) has come, pauses it and
  // waits until the child stands in its next console write. Returns the bytes
  // of that write, which has not reached the console; "" when the child ended
  // or wrote nothing more within a minute.
  std::string PauseAfter(const std::string& line);
  // Waits until the child stands in a console write, the console being
  // paused, and returns its bytes; "" when the child ended first or did not
  // write within a minute.
  std::string WaitInWrite();
  // Lets the console go on.
  void Resume();
  // The child's process number.
  int ProcessId() const { return Pid; }
  // Resumes, reads the console to its end, waits for the child and returns
  // everything it wrote and its exit code (128 + the signal when one ended it).
  // A child still running after a minute is killed.
  TChildResult Finish();

 private:
  bool ReadSome(int timeoutMs);  // appends what the console has to Result.Out; false at its end
  int Pid = -1;
  int Master = -1;
  int Slave = -1;  // kept to stop and start the output; closed by Finish
  int ErrRead = -1;
  std::size_t Seen = 0;  // output up to the line the last pause came after
  bool Reaped = false;
  TChildResult Result;
};

}  // namespace vantrim::test
