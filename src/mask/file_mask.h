// The file-mask grammar of /F: and the test of a name against a mask.
#pragma once

#include <exception>
#include <string_view>

namespace vantrim {

// The failure of the mask test for a malformed mask. Its message is never shown.
class EMaskException : public std::exception {
 public:
  const char* what() const noexcept override { return "Invalid mask"; }
};

// True when name matches mask. The mask is parsed afresh on every call; a
// malformed one raises EMaskException. Takes time proportional to the length of
// the name times the length of the mask, and reads neither string beyond its end.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace vantrim
