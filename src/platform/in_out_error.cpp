/*
 * Turns an error code into the exception for a refused operation, building its text once at
 * construction so that what() only hands out a stored string.
 */
#include "platform/in_out_error.h"

namespace vantrim {

EInOutError::EInOutError(int errorCode, const void* raiseAddress)
    : Code(errorCode), Address(raiseAddress), Message(MessageFor(errorCode)) {}

std::string EInOutError::MessageFor(int errorCode) {
  switch (errorCode) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    // A sharing conflict, code 32, ends up here and reads "I/O error 32".
    default: return "I/O error " + std::to_string(errorCode);
  }
}

[[gnu::noinline]] void RaiseInOutError(int errorCode) {
  // Level 0 is this function's own return address; if inlined, it would give the caller's return
  // address instead.
  throw EInOutError(errorCode, __builtin_return_address(0));
}

}  // namespace vantrim
