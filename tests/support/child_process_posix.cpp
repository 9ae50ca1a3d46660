// Child processes on POSIX: fork and exec, with both output streams read
// through poll so a child that fills one pipe never blocks the other.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace vantrim::test {

namespace {

// Inherited entries are kept unless UnsetEnv or Env names them, then Env is appended. With A=1
// inherited and "A=2" in Env, only A=2 remains; a name in both lists ends up set.
std::vector<std::string> ChildEnvironment(const TChildOptions& options) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto dropped = [&](const std::string& name) {
    for (const auto& unset : options.UnsetEnv)
      if (unset == name) return true;
    for (const auto& entry : options.Env)
      if (nameOf(entry) == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!dropped(nameOf(entry))) env.push_back(entry);
  }
  for (const auto& entry : options.Env) env.push_back(entry);
  return env;
}

// The pointers lead into the strings' own storage, so strings must stay alive and unchanged until
// exec has used them. The closing null marks the end of the array for exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

TChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                      const TChildOptions& options) {
  std::vector<std::string> argv = options.Wrapper;
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> argvPtrs = Pointers(argv);
  std::vector<char*> envPtrs = Pointers(env);

  int outPipe[2], errPipe[2];
  // O_CLOEXEC closes these descriptors at exec, while the dup2 copies on 1 and 2 lack the flag and
  // stay open. With CloseStdout the child thus keeps no write end of outPipe, and Out stays empty.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int nullIn = open("/dev/null", O_RDONLY);
    dup2(nullIn, 0);
    if (options.CloseStdout)
      close(1);
    else
      dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent
    // by fork.
    if (!options.WorkingDir.empty() && chdir(options.WorkingDir.c_str()) != 0) _exit(126);
    // execvpe so that a wrapper such as setpriv is found on PATH.
    execvpe(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of that pipe.
  close(outPipe[1]);
  close(errPipe[1]);

  TChildResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.Out, &result.Err};
  int open = 2;
  char buffer[65536];
  using TClock = std::chrono::steady_clock;
  const TClock::time_point deadline = TClock::now() + std::chrono::seconds(options.TimeLimitSeconds);
  while (open > 0) {
    int wait = -1;
    if (options.TimeLimitSeconds > 0 && !result.TimedOut) {
      // Rounded up so that 0.4 ms left waits 1 ms rather than expiring early; a passed deadline is
      // clamped to 0, since a negative wait would mean no limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
      wait = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    const int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Its end closes the pipes, so the reading ends too.
      result.TimedOut = true;
      kill(pid, SIGKILL);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a finished stream stays in the array as -1. POLLHUP
      // may come with data still buffered, so only read decides when the stream has ended.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace vantrim::test
