// What the fuzz targets share: a check that ends the run, so that libFuzzer
// keeps the input that broke it, and whole-file bytes through the platform.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vantrim::fuzz {

// Ends the process with a message on standard error unless holds.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// The whole content of the file at path.
inline std::string ReadBytes(const std::string& path) {
  platform::TFileHandle file = platform::OpenFile(path, platform::TOpenMode::omRead);
  std::string bytes;
  char block[4096];
  while (std::size_t got = platform::ReadFile(file, block, sizeof block)) bytes.append(block, got);
  platform::CloseFile(file);
  return bytes;
}

// Replaces the content of the file at path by bytes.
inline void WriteBytes(const std::string& path, std::string_view bytes) {
  platform::TFileHandle file = platform::OpenFile(path, platform::TOpenMode::omCreateWrite);
  platform::WriteFile(file, bytes.data(), bytes.size());
  platform::CloseFile(file);
}

}  // namespace vantrim::fuzz
