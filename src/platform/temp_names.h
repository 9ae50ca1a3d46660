// The names of the temporary files that the backends create: a prefix, 1 to 4
// hexadecimal digits and ".tmp". Each backend supplies the numbers and the
// exclusive creation of one name.
#pragma once

#include <string>
#include <string_view>

namespace vantrim::platform {

// The next number for a temporary name: different for every call of the
// process, and from run to run.
unsigned NextTempNumber();

// Tries the names subfolder + prefix + 1 to 4 hexadecimal digits + ".tmp" in
// turn, calling attempt(name) until it returns something other than taken (the
// backend's code for a name that exists); returns that result (0 for success)
// and the name tried last. Gives up with taken once every number was tried.
template <typename TAttempt>
int TryTempNames(const std::string& subfolder, std::string_view prefix, std::string& name, int taken,
                 TAttempt attempt) {
  constexpr unsigned kNumbers = 0xFFFF;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned tried = 0; tried < kNumbers; ++tried) {
    unsigned number = NextTempNumber() % kNumbers + 1;
    char digits[5];
    int length = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (number >> shift) & 15;
      if (digit != 0 || length > 0 || shift == 0) digits[length++] = kHex[digit];
    }
    name = subfolder;
    name.append(prefix).append(digits, static_cast<std::size_t>(length)).append(".tmp");
    int err = attempt(name);
    if (err != taken) return err;
  }
  return taken;
}

}  // namespace vantrim::platform
