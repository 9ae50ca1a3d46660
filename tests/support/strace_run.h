// The system calls of a run, recorded and struck through strace: a recording
// run names every call, and a second run of the same command is killed as it
// enters one of them, before that call does anything. The same command makes
// the same calls in the same order, so a call is found again by its name and
// its place among the calls of that name. POSIX only.
#pragma once

#include <string>
#include <vector>

namespace vantrim::test {

// Why strace cannot be used here (not installed, or the system refuses to let
// one process trace another); "" when it can.
std::string WhyNoStrace();

// One call of a recorded run: its name, its place among the calls of that name
// (1 for the first) and the line strace wrote, file descriptors shown as the
// paths they stand for.
struct TTracedCall {
  std::string Name;
  int Ordinal = 0;
  std::string Line;
};

// The wrapper (TChildOptions::Wrapper) that records the calls of set (a list
// for strace's trace=, such as "openat,write") in log. faults are further
// options for strace, such as {"-e", "inject=copy_file_range:error=ENOSYS"}.
std::vector<std::string> RecordCalls(const std::string& log, const std::string& set,
                                     const std::vector<std::string>& faults = {});

// The calls that a run under RecordCalls wrote to log, in order.
std::vector<TTracedCall> RecordedCalls(const std::string& log);

// The wrapper that records as RecordCalls does and kills the program with
// SIGKILL as it enters call.
std::vector<std::string> KillAt(const TTracedCall& call, const std::string& log, const std::string& set,
                                std::vector<std::string> faults = {});

// The wrapper that records as RecordCalls does and holds the program for
// seconds as it enters call, before the call does anything: a window for
// another process to act in once WaitForCall has seen it.
std::vector<std::string> DelayAt(const TTracedCall& call, const std::string& log, const std::string& set,
                                 int seconds, std::vector<std::string> faults = {});

// Waits until the run under DelayAt (or RecordCalls) writing log has entered
// call; false when it has not within a minute.
bool WaitForCall(const std::string& log, const TTracedCall& call);

// Whether two recorded calls are the same step: the same name, place and
// arguments, with the numbers in temporary file names (the prefix, digits, ".tmp") set aside.
bool SameStep(const TTracedCall& a, const TTracedCall& b);

}  // namespace vantrim::test
