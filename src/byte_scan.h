// Finding a few given byte values in text 64 bytes at a time: the line reader
// looks for line ends this way, the containment test for its candidates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace vantrim {

// The bytes that WindowBits looks at in one call.
inline constexpr std::size_t kScanWindow = 64;

// Bit i is set when window[i] equals one of bytes. Reads exactly kScanWindow
// bytes from window, which needs no alignment.
template <std::size_t N>
inline std::uint64_t WindowBits(const char* window, const std::array<char, N>& bytes) {
  std::uint64_t bits = 0;
#if defined(__SSE2__) || defined(_M_X64)
  for (std::size_t part = 0; part < kScanWindow; part += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + part));
    __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8(bytes[0]));
    for (std::size_t k = 1; k < N; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(bytes[k])));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit))) << part;
  }
#else
  for (std::size_t i = 0; i < kScanWindow; ++i) {
    bool hit = false;
    for (char b : bytes) hit = hit || window[i] == b;
    bits |= static_cast<std::uint64_t>(hit) << i;
  }
#endif
  return bits;
}

}  // namespace vantrim
