// The window scan against a plain byte-by-byte reference: each byte sought at
// every position, next to its neighbours in value (a carry or borrow from one
// lane into the next would show there), and bytes above 127.
#include "byte_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace vantrim {
namespace {

template <std::size_t N>
std::uint64_t ReferenceBits(const char* window, const std::array<char, N>& bytes) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kScanWindow; ++i) {
    for (char b : bytes) {
      if (window[i] == b) bits |= std::uint64_t{1} << i;
    }
  }
  return bits;
}

TEST(ByteScanTest, EachPositionAndNeighbouringValues) {
  const std::array<char, 3> lineEnds = {'\n', '\r', '\x1a'};
  const std::array<char, 2> high = {'\x80', '\xff'};
  const std::array<char, 1> zero = {'\0'};
  std::string window(kScanWindow + 1, 'a');  // one byte beyond, which must not count
  window[kScanWindow] = '\n';
  for (std::size_t at = 0; at < kScanWindow; ++at) {
    for (const char fill : {'\0', '\x01', '\x0b', '\x0c', '\x19', '\x1b', '\x7f', '\x80', '\xfe', '\xff'}) {
      std::string w = window;
      for (std::size_t i = 0; i < kScanWindow; ++i) w[i] = fill;
      for (const char sought : {'\n', '\r', '\x1a', '\x80', '\xff', '\0'}) {
        w[at] = sought;
        EXPECT_EQ(WindowBits(w.data(), lineEnds), ReferenceBits(w.data(), lineEnds))
            << "at " << at << " fill " << int(fill) << " sought " << int(sought);
        EXPECT_EQ(WindowBits(w.data(), high), ReferenceBits(w.data(), high)) << at;
        EXPECT_EQ(WindowBits(w.data(), zero), ReferenceBits(w.data(), zero)) << at;
      }
    }
  }
}

TEST(ByteScanTest, RandomWindows) {
  std::mt19937 random(20);
  const std::array<char, 3> lineEnds = {'\n', '\r', '\x1a'};
  std::string w(kScanWindow, '\0');
  for (int round = 0; round < 20000; ++round) {
    // Few values, so that every window holds many hits.
    for (char& c : w) c = static_cast<char>("\n\r\x1a\x0b\x8a\x00 a"[random() % 8]);
    ASSERT_EQ(WindowBits(w.data(), lineEnds), ReferenceBits(w.data(), lineEnds)) << "round " << round;
  }
}

}  // namespace
}  // namespace vantrim
