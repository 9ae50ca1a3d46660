// The paused console on Linux: a pseudo-terminal whose output the test stops
// with tcflow, the stop that XOFF typed at the keyboard makes, taken at once
// rather than when the terminal next reads its input. The child's pending
// write is read from /proc: its system call and, through its memory, the bytes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fault_support.h"
#include "support/paused_console.h"

namespace vantrim::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);

std::string ProcFile(int pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True, with its bytes, when pid waits in a write to its standard output.
bool PendingConsoleWrite(int pid, std::string& bytes) {
  // "1 0x1 0xBUF 0xCOUNT ...": write(1, buf, count), and asleep in it because
  // the terminal will not take output now (where the system names the place
  // a process sleeps in; some show only "0").
  std::istringstream call(ProcFile(pid, "syscall"));
  std::string number, fd, buffer, count;
  call >> number >> fd >> buffer >> count;
  const std::string sleepsIn = ProcFile(pid, "wchan");
  if (number != "1" || fd != "0x1" || (sleepsIn != "wait_woken" && sleepsIn != "0" && !sleepsIn.empty()))
    return false;
  const unsigned long address = std::stoul(buffer, nullptr, 16);
  bytes.assign(std::stoul(count, nullptr, 16), '\0');
  const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) throw std::runtime_error("cannot read the child's memory");
  const ssize_t got = ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(address));
  ::close(memory);
  if (got != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("cannot read the pending write");
  return true;
}

bool Ended(int pid) {
  const std::string stat = ProcFile(pid, "stat");
  const std::size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

}  // namespace

TConsoleChild::TConsoleChild(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, bool pausedFromTheStart) {
  Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0)
    throw std::runtime_error("no pseudo-terminal");
  Slave = ::open(::ptsname(Master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  termios modes{};
  ::tcgetattr(Slave, &modes);
  // Bytes pass unchanged (CR LF stays CR LF); output flow control stays on.
  ::cfmakeraw(&modes);
  modes.c_iflag |= IXON;
  ::tcsetattr(Slave, TCSANOW, &modes);
  if (pausedFromTheStart) ::tcflow(Slave, TCOOFF);
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  Pid = StartChild(program, args, env, [&] {
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(Slave, 1);
    ::dup2(err[1], 2);
  });
  ::close(err[1]);
  ErrRead = err[0];
}

TConsoleChild::~TConsoleChild() {
  if (!Reaped) {
    ::kill(Pid, SIGKILL);
    Finish();
  }
  for (int fd : {Master, Slave, ErrRead})
    if (fd >= 0) ::close(fd);
}

bool TConsoleChild::ReadSome(int timeoutMs) {
  pollfd ready{Master, POLLIN, 0};
  const int n = ::poll(&ready, 1, timeoutMs);
  if (n < 0) return errno == EINTR;
  if (n == 0) return true;
  char buffer[65536];
  const ssize_t got = ::read(Master, buffer, sizeof buffer);
  if (got > 0) {
    Result.Out.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // EIO once no process holds the terminal any more.
  return got < 0 && errno == EINTR;
}

std::string TConsoleChild::PauseAfter(const std::string& line) {
  const auto deadline = Clock::now() + kPatience;
  const std::string wanted = line + "\r\n";
  for (;;) {
    const std::size_t at = Result.Out.find(wanted, Seen);
    if (at != std::string::npos && (at == 0 || Result.Out[at - 1] == '\n')) {
      Seen = at + wanted.size();
      break;
    }
    if (Clock::now() > deadline || !ReadSome(100)) return "";
  }
  ::tcflow(Slave, TCOOFF);
  return WaitInWrite();
}

std::string TConsoleChild::WaitInWrite() {
  const auto deadline = Clock::now() + kPatience;
  std::string pending;
  while (!PendingConsoleWrite(Pid, pending)) {
    if (Ended(Pid) || Clock::now() > deadline) return "";
    // Lines written before the stop are still read, so none is held in the terminal.
    ReadSome(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pending;
}

void TConsoleChild::Resume() { ::tcflow(Slave, TCOON); }

TChildResult TConsoleChild::Finish() {
  if (Reaped) return Result;
  Resume();
  // Only the child holds the terminal now, so its end ends the reading.
  ::close(Slave);
  Slave = -1;
  const auto deadline = Clock::now() + kPatience;
  while (ReadSome(100)) {
    if (Clock::now() > deadline) ::kill(Pid, SIGKILL);
  }
  ReadToEnd(ErrRead, Result.Err);
  Result.ExitCode = WaitForExitCode(Pid);
  Reaped = true;
  return Result;
}

}  // namespace vantrim::test
