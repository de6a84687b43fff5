// The AVX2 ASCII kernel (with BMI1, BMI2, LZCNT, POPCNT): two 32-byte
// vectors a chunk.
#if defined(__x86_64__)
#include <immintrin.h>

#include "raster/ascii_chunks.hpp"

namespace {

struct avx2_chunk {
  static std::uint64_t mask_of(__m256i low, __m256i high) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32U;
  }

  static __m256i load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

  template <bool pbm>
  static chunk_masks classify(const unsigned char* p) {
    __m256i digit[2];
    __m256i separator[2];
    __m256i line_feed[2];
    for (int q = 0; q < 2; ++q) {
      __m256i const v = load(p + 32 * q);
      if constexpr (pbm) {
        digit[q] =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('0')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('1')));
      } else {
        // Signed compares: bytes 128 to 255 are below '0'.
        digit[q] = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                    _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
      }
      line_feed[q] = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
      // The separator with each low nibble (space for 0, tab, line feed,
      // carriage return), 0 where there is none; a byte is a separator when
      // it equals its nibble's entry. A byte of 128 or more looks up 0.
      __m256i const separators = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0, ' ', 0, 0,
                                                  0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
      separator[q] = _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(separators, v));
    }
    return {mask_of(digit[0], digit[1]), mask_of(separator[0], separator[1]), mask_of(line_feed[0], line_feed[1])};
  }

  template <unsigned K>
  static bool above(const unsigned char* p, std::uint64_t ends, const ascii_scan& scan) {
    return (ends & greater<K>(p, scan.max_digits)) != 0;
  }

  template <unsigned K>
  static std::uint64_t greater(const unsigned char* p, const unsigned char* digits) {
    __m256i above[2];
    for (int q = 0; q < 2; ++q) {
      // From the last digit to the first: above if this digit is greater, or
      // equal and the rest is above. Digits compare alike signed.
      const unsigned char* const token = p + 32 * q - K;
      above[q] = _mm256_cmpgt_epi8(load(token + K - 1), _mm256_set1_epi8(static_cast<char>(digits[K - 1])));
      for (unsigned j = K - 1; j-- > 0;) {
        __m256i const digit = _mm256_set1_epi8(static_cast<char>(digits[j]));
        __m256i const v = load(token + j);
        above[q] =
            _mm256_or_si256(_mm256_cmpgt_epi8(v, digit), _mm256_and_si256(_mm256_cmpeq_epi8(v, digit), above[q]));
      }
    }
    return mask_of(above[0], above[1]);
  }
};

}  // namespace

void scan_ascii_block_avx2(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<avx2_chunk>(data, size, scan);
}
#endif
