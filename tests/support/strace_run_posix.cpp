#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "support/child_process.h"
#include "support/strace_run.h"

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

bool SameStep(const TTracedCall& a, const TTracedCall& b) {
  // The call as made, without its result (a killed call has none), the
  // process number and what follows a structure or array, such as times.
  auto made = [](const TTracedCall& call) {
    static const std::regex kTemp("CPY[0-9A-Fa-f]+\\.tmp");
    const std::size_t open = call.Line.find('(');
    const std::size_t end = std::min(call.Line.rfind(") = "), call.Line.find_first_of("[{", open));
    return std::regex_replace(call.Line.substr(open, end - open), kTemp, "CPY*.tmp");
  };
  return a.Name == b.Name && a.Ordinal == b.Ordinal && made(a) == made(b);
}

}  // namespace vantrim::test
