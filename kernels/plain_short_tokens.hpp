// Plain tokens of up to 3 digits (a max value of at most 255) to bytes,
// eight at a time in a 256-bit vector: the four bytes before each token's
// separator, one 32-bit word each with the token's last digit in its top
// byte, the bytes from its last separator down cleared, and the digits
// weighed in two multiply-add steps, pairs (10, 1) and quads (100, 1).
// For the walks of kernels/plain_decode.hpp in files compiled with AVX2 or
// more: the AVX2 walk's, and the AVX-512 walk's for one-byte samples
// (measured faster there than its 512-bit gather of eight-byte words).
// Internal linkage, as plain_decode.hpp.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pnmval_internal {

namespace {

// The values of eight 32-bit words, as bytes to out.
inline void store_short_values(__m256i words, unsigned char* out) {
  __m256i const digits = _mm256_sub_epi8(words, _mm256_set1_epi8('0'));
  __m256i below = _mm256_cmpgt_epi8(_mm256_setzero_si256(), digits);
  below = _mm256_or_si256(below, _mm256_srli_epi32(below, 8));
  below = _mm256_or_si256(below, _mm256_srli_epi32(below, 16));
  __m256i const pairs = _mm256_maddubs_epi16(_mm256_andnot_si256(below, digits), _mm256_set1_epi16(0x010A));
  __m256i const values = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
  __m128i const halves = _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(halves, halves));
}

// The four bytes before the lowest end of `ends`, which loses it; past the
// last (no bit left: 64), the chunk's last four.
inline int word_before(const unsigned char* p, std::uint64_t& ends) {
  std::int32_t word = 0;
  std::memcpy(&word, p + std::countr_zero(ends) - 4, sizeof word);
  ends &= ends - 1U;
  return word;
}

// The values of the `count` tokens that end at the bits of `ends` (the
// separator after each), p[-4] to p[63] readable; up to 7 bytes are
// written past them.
inline void short_numbers(const unsigned char* p, std::uint64_t ends, std::size_t count, unsigned char* out) {
  for (std::size_t i = 0; i < count; i += 8) {
    // The four bytes before each of the next eight ends.
    __m128i quads[2];
    for (__m128i& quad : quads) {
      quad = _mm_cvtsi32_si128(word_before(p, ends));
      quad = _mm_insert_epi32(quad, word_before(p, ends), 1);
      quad = _mm_insert_epi32(quad, word_before(p, ends), 2);
      quad = _mm_insert_epi32(quad, word_before(p, ends), 3);
    }
    store_short_values(_mm256_inserti128_si256(_mm256_castsi128_si256(quads[0]), quads[1], 1), out + i);
  }
}

}  // namespace

}  // namespace pnmval_internal
