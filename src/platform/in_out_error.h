// The failure raised when the system refuses a file or console operation.
#pragma once

#include <exception>
#include <string>

namespace vantrim {

// Carries the system's error code (Windows numbering on every platform) and the
// code address where it was raised, for the failure report.
class EInOutError : public std::exception {
 public:
  EInOutError(int errorCode, const void* raiseAddress);

  int ErrorCode() const { return Code; }
  const void* RaiseAddress() const { return Address; }
  // The message chosen by the error code.
  const char* what() const noexcept override { return Message.c_str(); }

  // The message for an error code: 2 "File not found", 3 "Invalid filename",
  // 4 "Too many open files", 5 "File access denied", 100 "Read beyond end of
  // file", 101 "Disk full", 106 "Invalid numeric input", else "I/O error %d".
  static std::string MessageFor(int errorCode);

 private:
  int Code;
  const void* Address;
  std::string Message;
};

// Raises EInOutError with errorCode, taking the caller's code address as the
// raise site. Kept out of line so that the address is the caller's.
[[noreturn]] void RaiseInOutError(int errorCode);

}  // namespace vantrim
