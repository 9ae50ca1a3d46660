// libFuzzer target for the mask test: the input is the mask, a NUL byte, then
// the name (no NUL: the whole input is the mask and the name is empty). Both
// are copied into buffers of their exact size, so a read past either end is
// caught by the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "mask/file_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(bytes, 0, size);
  const size_t maskSize = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size;
  const size_t nameSize = nul != nullptr ? size - maskSize - 1 : 0;
  const auto mask = std::make_unique<char[]>(maskSize);
  const auto name = std::make_unique<char[]>(nameSize);
  std::memcpy(mask.get(), bytes, maskSize);
  if (nameSize > 0) std::memcpy(name.get(), bytes + maskSize + 1, nameSize);
  try {
    vantrim::MatchesMask(std::string_view(name.get(), nameSize), std::string_view(mask.get(), maskSize));
  } catch (const vantrim::EMaskException&) {
    // A malformed mask is an expected answer.
  }
  return 0;
}
