// Finding a few given byte values in text 64 bytes at a time: the line reader
// looks for line ends this way, the containment test for its candidates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(VANTRIM_PORTABLE_FALLBACKS)
#define VANTRIM_SSE2_SCAN 1
#include <emmintrin.h>
#else
#define VANTRIM_SSE2_SCAN 0
#include <bit>
#include <cstring>
#endif

namespace vantrim {

#if !VANTRIM_SSE2_SCAN
// The bytes of word in the other order.
constexpr std::uint64_t ByteSwapped(std::uint64_t word) {
  std::uint64_t swapped = 0;
  for (int i = 0; i < 8; ++i) swapped = (swapped << 8) | ((word >> (8 * i)) & 0xFF);
  return swapped;
}
#endif

// The bytes that WindowBits looks at in one call.
inline constexpr std::size_t kScanWindow = 64;

// Bit i is set when window[i] equals one of bytes. Reads exactly kScanWindow
// bytes from window, which needs no alignment.
template <std::size_t N>
inline std::uint64_t WindowBits(const char* window, const std::array<char, N>& bytes) {
  std::uint64_t bits = 0;
#if VANTRIM_SSE2_SCAN
  for (std::size_t part = 0; part < kScanWindow; part += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + part));
    __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8(bytes[0]));
    for (std::size_t k = 1; k < N; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(bytes[k])));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit))) << part;
  }
#else
  // Eight bytes at a time in a word: a byte equal to b is a zero byte of
  // word ^ b in every lane, which sets that lane's top bit below (exactly,
  // with no carry from one lane into the next). The top bits are then
  // gathered into eight adjacent bits.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  for (std::size_t part = 0; part < kScanWindow; part += 8) {
    std::uint64_t word;
    std::memcpy(&word, window + part, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = ByteSwapped(word);
    std::uint64_t hit = 0;
    for (char b : bytes) {
      const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(b));
      hit |= ~(((x & kLow7) + kLow7) | x | kLow7);
    }
    // Lane i's top bit is bit 8i + 7; the multiplication moves it to bit 56 + i.
    bits |= (((hit >> 7) * 0x0102040810204080ull) >> 56) << part;
  }
#endif
  return bits;
}

}  // namespace vantrim
