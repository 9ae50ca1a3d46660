// The message log and the console channel.
#include <cstdint>
#include <string>

#include "VantrimCmd4.h"
#include "path_rules.h"
#include "platform/in_out_error.h"
#include "platform/platform.h"

namespace vantrim::VantrimCmd4 {

std::string LogPath;

namespace {

constexpr const char* kLogName = "VantrimLog.txt";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kLogBlock = 64 * 1024;

// The log stays open from OpenLog to CloseLog, held for writing, so that a
// second run beside the same program file fails at once. Lines are collected
// and stored a block at a time.
platform::TFileHandle LogFile;
std::string LogBuffer;
// False in a run that keeps no log (a preview): its lines go to the console only.
bool LogKept = true;

void StoreLog() {
  if (LogBuffer.empty()) return;
  const std::uint64_t start = platform::FilePosition(LogFile);
  try {
    platform::WriteFile(LogFile, LogBuffer.data(), LogBuffer.size());
  } catch (...) {
    // A block that did not fit (a full disk, a limit on the file's size)
    // leaves none of its lines: the log ends with whole lines, after which the
    // next run appends.
    try {
      platform::CutFileAt(LogFile, start);
    } catch (...) {
    }
    throw;
  }
  LogBuffer.clear();
}

// The packages' program keeps every user's log in that user's own folder, so
// that it works for every user and writes nothing beside itself; a copy
// built and installed by hand keeps its log beside itself where it can.
#ifdef VANTRIM_PACKAGE_BUILD
constexpr platform::TLogPlace kLogPlace = platform::TLogPlace::lpUsersOwn;
#else
constexpr platform::TLogPlace kLogPlace = platform::TLogPlace::lpBesideProgram;
#endif

std::string LogPathOf(platform::TFolderMaking making) {
  return platform::LogFolder(FolderPart(platform::ProgramFilePath()), kLogPlace, making) + kLogName;
}

}  // namespace

void OpenLog() {
  LogPath = LogPathOf(platform::TFolderMaking::fmMake);
  // A folder, or a link, of that name is no log: the opening is refused.
  LogFile = platform::OpenFile(LogPath, platform::TOpenMode::omAppendOrCreate);
  LogBuffer.reserve(kLogBlock + 1024);
}

void KeepNoLog() {
  LogPath = LogPathOf(platform::TFolderMaking::fmLookOnly);
  // Refused where the run's opening of the log would refuse it, before
  // anything is written.
  platform::CheckLogPlace(LogPath);
  LogKept = false;
}

void LogLine(std::string_view message) {
  if (LogKept) {
    LogBuffer.append(message);
    LogBuffer.append(kLineEnd);
    if (LogBuffer.size() >= kLogBlock) StoreLog();
  }
  ConsoleLine(message);
}

bool LogError(std::string_view message) {
  LogLine(message);
  return false;
}

void ConsoleLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + kLineEnd.size());
  line.append(message).append(kLineEnd);
  platform::WriteStdout(line);
}

std::string PrintedName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

void CloseLog() {
  if (!LogKept) return;
  StoreLog();
  platform::CloseFile(LogFile);
}

namespace {

// The running program's file name for the failure report: as the system gives
// its path, or the name it was started by where the system cannot say (no
// /proc in a minimal container or chroot).
std::string ModuleName(std::string_view startedAs) {
  try {
    return FileNamePart(platform::ProgramFilePath());
  } catch (const EInOutError&) {
    return FileNamePart(startedAs);
  }
}

}  // namespace

int ReportFailure(const char* typeName, const void* raiseAddress, std::string_view message,
                  std::string_view startedAs) noexcept {
  // Whatever the run wrote is passed on before the report; a channel that
  // fails now cannot be reported any more, so those failures are dropped.
  try {
    platform::FlushStdout();
  } catch (...) {
  }
  if (LogFile.IsOpen()) {
    try {
      StoreLog();
    } catch (...) {
    }
  }
  try {
    char address[16];
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::uint32_t offset = platform::ImageOffset(raiseAddress);
    for (int i = 7; i >= 0; --i, offset >>= 4) address[i] = kHex[offset & 15];
    address[8] = '\0';

    std::string report = "Exception ";
    report += typeName;
    report += " in module ";
    report += ModuleName(startedAs);
    report += " at ";
    report += address;
    report += ".\r\n";
    report += message;
    if (!message.empty() && message.back() != '.') report += '.';
    report += "\r\n\r\n";
    platform::WriteStderr(platform::ToOemCodePage(report));
  } catch (...) {
    // Only memory can run out here, and then there is nothing to write the
    // report with; the exit code still tells of the failure.
  }
  return 1;
}

}  // namespace vantrim::VantrimCmd4
