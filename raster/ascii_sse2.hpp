// The 16-byte vector form of the ASCII chunk masks (SSE2 instructions only),
// shared by the SSE2 kernel and the x86-64-v2 kernel, which compiles the same
// code for its wider instruction set: a table lookup (SSSE3) for the
// separators, the popcount instruction.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include "raster/ascii_chunks.hpp"

namespace {

struct sse2_chunk {
  static std::uint64_t mask_of(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v0))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v1))) << 16U |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v2))) << 32U |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v3))) << 48U;
  }

  static __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

  template <bool pbm>
  static chunk_masks classify(const unsigned char* p) {
    __m128i digit[4];
    __m128i separator[4];
    __m128i line_feed[4];
    for (int q = 0; q < 4; ++q) {
      __m128i const v = load(p + 16 * q);
      if constexpr (pbm) {
        digit[q] = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')), _mm_cmpeq_epi8(v, _mm_set1_epi8('1')));
      } else {
        // Signed compares: bytes 128 to 255 are below '0'.
        digit[q] = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), v));
      }
      line_feed[q] = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
#if defined(__SSSE3__)
      // The separator with each low nibble (space for 0, tab, line feed,
      // carriage return), 0 where there is none; a byte is a separator when
      // it equals its nibble's entry. A byte of 128 or more looks up 0.
      __m128i const separators = _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
      separator[q] = _mm_cmpeq_epi8(v, _mm_shuffle_epi8(separators, v));
#else
      separator[q] =
          _mm_or_si128(_mm_or_si128(line_feed[q], _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
#endif
    }
    return {mask_of(digit[0], digit[1], digit[2], digit[3]),
            mask_of(separator[0], separator[1], separator[2], separator[3]),
            mask_of(line_feed[0], line_feed[1], line_feed[2], line_feed[3])};
  }

  template <unsigned K>
  static bool above(const unsigned char* p, std::uint64_t ends, const ascii_scan& scan) {
    return (ends & greater<K>(p, scan.max_digits)) != 0;
  }

  template <unsigned K>
  static std::uint64_t greater(const unsigned char* p, const unsigned char* digits) {
    __m128i above[4];
    for (int q = 0; q < 4; ++q) {
      // From the last digit to the first: above if this digit is greater, or
      // equal and the rest is above. Digits compare alike signed.
      const unsigned char* const token = p + 16 * q - K;
      __m128i const last = _mm_set1_epi8(static_cast<char>(digits[K - 1]));
      above[q] = _mm_cmpgt_epi8(load(token + K - 1), last);
      for (unsigned j = K - 1; j-- > 0;) {
        __m128i const digit = _mm_set1_epi8(static_cast<char>(digits[j]));
        __m128i const v = load(token + j);
        above[q] = _mm_or_si128(_mm_cmpgt_epi8(v, digit), _mm_and_si128(_mm_cmpeq_epi8(v, digit), above[q]));
      }
    }
    return mask_of(above[0], above[1], above[2], above[3]);
  }
};

}  // namespace
