// The AVX-512 ASCII kernel (AVX-512 F, BW and VL, with BMI1, BMI2, LZCNT,
// POPCNT): one 64-byte vector a chunk, whose compares give the chunk's
// 64-bit masks at once.
#if defined(__x86_64__)
#include <immintrin.h>

#include <utility>

#include "raster/ascii_chunks.hpp"

namespace {

// A 16-byte table in all four lanes (the zero-masked form: GCC 12's plain
// one reads an undefined vector, which -Wuninitialized reports).
__m512i in_every_lane(__m128i table) { return _mm512_maskz_broadcast_i32x4(0xffff, table); }

struct avx512_chunk {
  // The place tables (make_max_value_tables), each in all four 16-byte
  // lanes.
  __m512i place_tables[5];
  __m512i equal_sum;

  explicit avx512_chunk(const ascii_scan& scan) {
    max_value_tables const tables = make_max_value_tables(scan);
    for (unsigned place = 0; place < 5; ++place) {
      place_tables[place] = in_every_lane(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.entries[place])));
    }
    equal_sum = _mm512_set1_epi8(static_cast<char>(tables.equal_sum));
  }

  static __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

  template <bool pbm>
  chunk_masks classify(const unsigned char* p) const {
    __m512i const v = load(p);
    __mmask64 digit = 0;
    if constexpr (pbm) {
      // 0x30 and 0x31 alone, once the lowest bit is cleared, are 0x30.
      digit =
          _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xfe))), _mm512_set1_epi8('0'));
    } else {
      // '0' to '9' moved to 0 to 9, every other byte above them.
      digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    }
    // The separator with each low nibble (space for 0, tab, line feed,
    // carriage return), 0 where there is none; a byte is a separator when it
    // equals its nibble's entry. A byte of 128 or more looks up 0.
    __m512i const table = in_every_lane(_mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0));
    __mmask64 const separator = _mm512_cmpeq_epi8_mask(v, _mm512_shuffle_epi8(table, v));
    __mmask64 const line_feed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    return {static_cast<std::uint64_t>(digit), static_cast<std::uint64_t>(line_feed),
            ~static_cast<std::uint64_t>(_kor_mask64(digit, separator))};
  }

  // The 64 bytes from `token` on hold the first digits of the tokens that
  // end 64 bytes from `token + K` on.
  template <unsigned K, unsigned... place>
  std::uint64_t above_mask(const unsigned char* token, std::uint64_t ends,
                           std::integer_sequence<unsigned, place...> /*places after the first*/) const {
    __m512i sum = _mm512_shuffle_epi8(place_tables[0], load(token));
    ((sum = _mm512_add_epi8(sum, _mm512_shuffle_epi8(place_tables[place + 1], load(token + place + 1)))), ...);
    return static_cast<std::uint64_t>(_mm512_mask_cmpgt_epi8_mask(static_cast<__mmask64>(ends), sum, equal_sum));
  }

  template <unsigned K>
  std::uint64_t above(const unsigned char* p, std::uint64_t ends) const {
    return above_mask<K>(p - K, ends, std::make_integer_sequence<unsigned, K - 1>());
  }
};

}  // namespace

void scan_ascii_block_avx512(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<avx512_chunk>(data, size, scan);
}
#endif
