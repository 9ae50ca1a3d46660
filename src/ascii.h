// The ASCII-only upper-casing of switch letters, recycle-bin names and masks:
// only a to z change, every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace vantrim {

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

}  // namespace vantrim
