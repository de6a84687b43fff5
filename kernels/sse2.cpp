// The SSE2 kernel, for every x86-64 machine: the ASCII chunk masks of
// kernels/sse2_chunk.hpp, and the binary raster's block check.
//
// The block check: four
// running maxima of 16-byte vectors. SSE2 has the unsigned maximum of bytes
// but not of 16-bit words, so two-byte samples are compared instead: their
// bytes swapped by shifts, then the saturating difference from the max
// value, nonzero above it, gathered by OR.
#if defined(__x86_64__)
#include <emmintrin.h>

#include "kernels/blocks.hpp"
#include "kernels/sse2_chunk.hpp"

namespace pnmval_internal {

namespace {

bool always() { return true; }

void scan_ascii_block_sse2(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<sse2_chunk>(data, size, scan);
}

__m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

bool any_sample_above_8_sse2(const unsigned char* block, std::size_t count, unsigned max_value) {
  __m128i largest[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    for (int part = 0; part < 4; ++part) {
      largest[part] = _mm_max_epu8(largest[part], load(block + i + 16 * part));
    }
  }
  unsigned tail = 0;
  for (; i < count; ++i) {
    tail = block[i] > tail ? block[i] : tail;
  }
  __m128i const all = _mm_max_epu8(_mm_max_epu8(largest[0], largest[1]), _mm_max_epu8(largest[2], largest[3]));
  __m128i const over = _mm_subs_epu8(all, _mm_set1_epi8(static_cast<char>(max_value)));
  return tail > max_value || _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) != 0xffff;
}

bool any_sample_above_16_sse2(const unsigned char* block, std::size_t count, unsigned max_value) {
  __m128i const limit = _mm_set1_epi16(static_cast<short>(max_value));
  __m128i over[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int part = 0; part < 4; ++part) {
      __m128i const v = load(block + 2 * i + 16 * part);
      __m128i const sample = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      over[part] = _mm_or_si128(over[part], _mm_subs_epu16(sample, limit));
    }
  }
  unsigned tail = 0;
  for (; i < count; ++i) {
    unsigned const sample = static_cast<unsigned>(block[2 * i]) << 8U | block[2 * i + 1];
    tail = sample > tail ? sample : tail;
  }
  __m128i const all = _mm_or_si128(_mm_or_si128(over[0], over[1]), _mm_or_si128(over[2], over[3]));
  return tail > max_value || _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) != 0xffff;
}
extern constinit const kernel sse2_kernel = {"sse2", always, scan_ascii_block_sse2, any_sample_above_8_sse2,
                                             any_sample_above_16_sse2};

}  // namespace pnmval_internal
#endif
