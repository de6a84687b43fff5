// The 16-byte vector form of the ASCII chunk masks (SSE2 instructions only),
// shared by the SSE2 kernel and the x86-64-v2 kernel, which compiles the same
// code for its wider instruction set: table lookups (SSSE3) for the
// separators and the comparison with the max value, the popcount
// instruction.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <utility>

#include "kernels/ascii_chunks.hpp"

namespace pnmval_internal {

namespace {

struct sse2_chunk {
#if defined(__SSSE3__)
  // The place tables (make_max_value_tables).
  __m128i place_tables[5];
  __m128i equal_sum;

  explicit sse2_chunk(const ascii_scan& scan) {
    max_value_tables const tables = make_max_value_tables(scan);
    for (unsigned place = 0; place < 5; ++place) {
      place_tables[place] = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.entries[place]));
    }
    equal_sum = _mm_set1_epi8(static_cast<char>(tables.equal_sum));
  }
#else
  // The max value's digits, each in every byte of a vector.
  __m128i max_digits[5];

  explicit sse2_chunk(const ascii_scan& scan) {
    for (unsigned place = 0; place < 5; ++place) {
      max_digits[place] = _mm_set1_epi8(static_cast<char>(scan.max_digits[place]));
    }
  }
#endif

  static std::uint64_t mask_of(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v0))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v1))) << 16U |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v2))) << 32U |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v3))) << 48U;
  }

  static __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

  template <bool pbm>
  static __m128i digits(__m128i v) {
    if constexpr (pbm) {
      // 0x30 and 0x31 alone, once the lowest bit is cleared, are 0x30.
      return _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xfe))), _mm_set1_epi8('0'));
    } else {
      // '0' to '9' moved to -128 to -119, every other byte above them.
      return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))), _mm_set1_epi8(-118));
    }
  }

  static __m128i separators(__m128i v) {
#if defined(__SSSE3__)
    // The separator with each low nibble (space for 0, tab, line feed,
    // carriage return), 0 where there is none; a byte is a separator when
    // it equals its nibble's entry. A byte of 128 or more looks up 0.
    __m128i const table = _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
    return _mm_cmpeq_epi8(v, _mm_shuffle_epi8(table, v));
#else
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))),
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
#endif
  }

  template <bool pbm>
  chunk_masks classify(const unsigned char* p) const {
    __m128i digit[4];
    __m128i line_feed[4];
    __m128i valid = _mm_set1_epi8(-1);
    for (int q = 0; q < 4; ++q) {
      __m128i const v = load(p + 16 * q);
      digit[q] = digits<pbm>(v);
      line_feed[q] = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
      valid = _mm_and_si128(valid, _mm_or_si128(digit[q], separators(v)));
    }
    return {mask_of(digit[0], digit[1], digit[2], digit[3]),
            mask_of(line_feed[0], line_feed[1], line_feed[2], line_feed[3]),
            static_cast<std::uint64_t>(_mm_movemask_epi8(valid) ^ 0xffff)};
  }

#if defined(__SSSE3__)
  template <unsigned... place>
  __m128i above_quarter(const unsigned char* token,
                        std::integer_sequence<unsigned, place...> /*places after the first*/) const {
    __m128i sum = _mm_shuffle_epi8(place_tables[0], load(token));
    ((sum = _mm_add_epi8(sum, _mm_shuffle_epi8(place_tables[place + 1], load(token + place + 1)))), ...);
    return _mm_cmpgt_epi8(sum, equal_sum);
  }
#else
  // From the last digit to the first: above if this digit is greater, or
  // equal and the rest is above. Digits compare alike signed.
  template <unsigned... place>
  __m128i above_quarter(const unsigned char* token, std::integer_sequence<unsigned, place...> /*places*/) const {
    constexpr unsigned K = sizeof...(place) + 1;
    __m128i above = _mm_cmpgt_epi8(load(token + K - 1), max_digits[K - 1]);
    ((above =
          _mm_or_si128(_mm_cmpgt_epi8(load(token + K - 2 - place), max_digits[K - 2 - place]),
                       _mm_and_si128(_mm_cmpeq_epi8(load(token + K - 2 - place), max_digits[K - 2 - place]), above))),
     ...);
    return above;
  }
#endif

  template <unsigned K>
  std::uint64_t above(const unsigned char* p, std::uint64_t ends) const {
    auto const places = std::make_integer_sequence<unsigned, K - 1>();
    return ends & mask_of(above_quarter(p - K, places), above_quarter(p + 16 - K, places),
                          above_quarter(p + 32 - K, places), above_quarter(p + 48 - K, places));
  }
};

}  // namespace

}  // namespace pnmval_internal
