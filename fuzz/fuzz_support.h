// What the fuzz targets share: a check that ends the run, so that libFuzzer
// keeps the input that broke it, and whole-file bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vantrim::fuzz {

// Ends the process with a message on standard error unless holds.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// The whole content of the file at path. Plain streams, without the
// platform's sharing: its locks belong to the open file, which a process that
// looks at ours (a reader of /proc/PID/fd) may hold a moment past our close, so
// an opening through the platform right after a close can meet the lock and be
// refused with 32.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Check(in.is_open(), "the file can be opened");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Check(!in.bad(), "the file can be read");
  return bytes.str();
}

// Replaces the content of the file at path by bytes.
inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  Check(!out.fail(), "the file can be written");
}

}  // namespace vantrim::fuzz
