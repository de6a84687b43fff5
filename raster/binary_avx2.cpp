// The binary raster's block check with AVX2: four running maxima of 32-byte
// vectors (four independent chains), compared with the max value once at the
// block's end; two-byte samples have their bytes swapped first (pshufb), so
// that the unsigned 16-bit maximum applies.
#if defined(__x86_64__)
#include <immintrin.h>

#include "raster/binary_kernel.hpp"

namespace {

__m256i load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

}  // namespace

bool any_sample_above_8_avx2(const unsigned char* block, std::size_t count, unsigned max_value) {
  __m256i largest[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    for (int part = 0; part < 4; ++part) {
      largest[part] = _mm256_max_epu8(largest[part], load(block + i + 32 * part));
    }
  }
  unsigned tail = 0;
  for (; i < count; ++i) {
    tail = block[i] > tail ? block[i] : tail;
  }
  __m256i const all = _mm256_max_epu8(_mm256_max_epu8(largest[0], largest[1]), _mm256_max_epu8(largest[2], largest[3]));
  // Nonzero in a byte above the max value.
  __m256i const over = _mm256_subs_epu8(all, _mm256_set1_epi8(static_cast<char>(max_value)));
  return tail > max_value || _mm256_testz_si256(over, over) == 0;
}

bool any_sample_above_16_avx2(const unsigned char* block, std::size_t count, unsigned max_value) {
  __m256i const swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9,
                                        8, 11, 10, 13, 12, 15, 14);
  __m256i largest[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    for (int part = 0; part < 4; ++part) {
      largest[part] = _mm256_max_epu16(largest[part], _mm256_shuffle_epi8(load(block + 2 * i + 32 * part), swap));
    }
  }
  unsigned tail = 0;
  for (; i < count; ++i) {
    unsigned const sample = static_cast<unsigned>(block[2 * i]) << 8U | block[2 * i + 1];
    tail = sample > tail ? sample : tail;
  }
  __m256i const all =
      _mm256_max_epu16(_mm256_max_epu16(largest[0], largest[1]), _mm256_max_epu16(largest[2], largest[3]));
  __m256i const over = _mm256_subs_epu16(all, _mm256_set1_epi16(static_cast<short>(max_value)));
  return tail > max_value || _mm256_testz_si256(over, over) == 0;
}
#endif
