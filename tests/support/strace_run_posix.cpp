#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "support/child_process.h"
#include "support/strace_run.h"
#include "support/test_support.h"

namespace vantrim::test {

std::string WhyNoStrace() {
  static const std::string why = [] {
    const TChildResult probe = RunChild("strace", {"-f", "-qq", "-o", "/dev/null", "true"});
    if (probe.ExitCode == 127) return std::string("strace is not installed");
    if (probe.ExitCode != 0) return "strace cannot trace a process here: " + probe.Err;
    return std::string();
  }();
  return why;
}

std::vector<std::string> RecordCalls(const std::string& log, const std::string& set,
                                     const std::vector<std::string>& faults) {
  // A leak check of the sanitizer build traces the process itself, which a
  // traced process cannot: it is left off under strace.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> wrapper = {
      "env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0"};
  wrapper.insert(wrapper.end(), {"strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=" + set});
  wrapper.insert(wrapper.end(), faults.begin(), faults.end());
  wrapper.push_back("--");
  return wrapper;
}

std::vector<TTracedCall> RecordedCalls(const std::string& log) {
  // "PID name(arguments) = result"; signal lines ("--- SIG...") name no call.
  std::vector<TTracedCall> calls;
  std::map<std::string, int> seen;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::size_t at = line.find_first_not_of("0123456789");
    at = line.find_first_not_of(' ', at);
    const std::size_t open = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", at);
    if (at == std::string::npos || open == std::string::npos || open == at || line[open] != '(') continue;
    const std::string name = line.substr(at, open - at);
    calls.push_back({name, ++seen[name], line});
  }
  return calls;
}

std::vector<std::string> KillAt(const TTracedCall& call, const std::string& log, const std::string& set,
                                std::vector<std::string> faults) {
  faults.insert(faults.end(),
                {"-e", "inject=" + call.Name + ":signal=SIGKILL:when=" + std::to_string(call.Ordinal)});
  return RecordCalls(log, set, faults);
}

std::vector<std::string> DelayAt(const TTracedCall& call, const std::string& log, const std::string& set,
                                 int seconds, std::vector<std::string> faults) {
  faults.insert(faults.end(), {"-e", "inject=" + call.Name + ":delay_enter=" + std::to_string(seconds) +
                                         "s:when=" + std::to_string(call.Ordinal)});
  return RecordCalls(log, set, faults);
}

bool WaitForCall(const std::string& log, const TTracedCall& call) {
  // strace writes a call's line as the call is entered, and ends it on its
  // return.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const TTracedCall& seen : RecordedCalls(log))
      if (seen.Name == call.Name && seen.Ordinal == call.Ordinal) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool SameStep(const TTracedCall& a, const TTracedCall& b) {
  // The call as made, without its result (a killed call has none), the
  // process number and what follows a structure or array, such as times.
  auto made = [](const TTracedCall& call) {
    static const std::regex kTemp(TempPrefixed("[0-9A-Fa-f]+\\.tmp"));
    const std::size_t open = call.Line.find('(');
    const std::size_t end = std::min(call.Line.rfind(") = "), call.Line.find_first_of("[{", open));
    return std::regex_replace(call.Line.substr(open, end - open), kTemp, TempPrefixed("*.tmp"));
  };
  return a.Name == b.Name && a.Ordinal == b.Ordinal && made(a) == made(b);
}

}  // namespace vantrim::test
