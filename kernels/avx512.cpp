// The AVX-512 kernel (AVX-512 F, BW, VL and VBMI, with BMI1, BMI2,
// LZCNT, POPCNT): one 64-byte vector a chunk, whose compares give the
// chunk's 64-bit masks at once.
//
// P2 and P3 with a max value of up to 4 digits are judged whole in vectors
// (judge). With 4 digits (judge_long): with VBMI's 64-entry table lookups
// (vpermb, on the byte's low six bits, which tell every digit and separator
// apart), each byte i looks up, for the K + 1 bytes i - K to i, an entry by
// place: for the first K places the base-3 place entries of the other
// kernels (0, 1 or 2 times 3 to the power of the places after it), or -128
// for a separator; for byte i itself, E + 1 for a digit, 0 for a separator,
// where E is the sum for K digits equal to the max value's. The saturating
// sum is above E exactly when bytes i - K to i - 1 are digits and either
// byte i is a digit too (a token longer than K) or they are above the max
// value: with K at most 4 a digit sum is at most 80, E + 1 at most 41, so a
// sum with a separator's -128 stays below 0. A lookup of the valid bytes
// and a compare tell the bytes apart. No mask is carried from chunk to
// chunk, and the scalar code is left with the line limit and the counts. P1
// and 5-digit max values take the shared walk.
//
// For K up to 3 (judge_short), the tables are the other kernels' judging
// ones (make_judge_max_value_tables) by the low six bits, so that they tell
// bytes apart as well: each place gives C plus its base-3 entry for a digit
// and 0 for any other byte, and byte i's own entry is W + 1 for a digit, 0
// for a separator and 127 for every other byte below 64, which saturates the
// sum above E. The bytes of 64 and over, which share their low six bits with
// one below, are found by one compare, and a byte is accepted when it is
// below 64 and its sum is at most E: the valid bytes cost one compare, not a
// lookup and a compare.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "kernels/ascii_chunks.hpp"
#include "kernels/blocks.hpp"
#include "kernels/x86_features.hpp"

namespace pnmval_internal {

namespace {

// A 16-byte table in all four lanes (the zero-masked form: GCC 12's plain
// one reads an undefined vector, which -Wuninitialized reports).
__m512i in_every_lane(__m128i table) { return _mm512_maskz_broadcast_i32x4(0xffff, table); }

// Entry i of `table` for each byte i of `index`, by its low six bits (the
// zero-masked form, as in_every_lane).
__m512i lookup(__m512i table, __m512i index) { return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, table); }

constexpr bool is_digit(unsigned byte) { return byte >= '0' && byte <= '9'; }
constexpr bool is_separator(unsigned byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// The table of valid bytes for judge: each digit and separator is its own
// entry; every other entry differs from every byte with its low six bits.
struct valid_bytes {
  alignas(64) unsigned char entries[64] = {};
  constexpr valid_bytes() {
    for (unsigned index = 0; index < 64; ++index) {
      entries[index] =
          static_cast<unsigned char>(is_digit(index) || is_separator(index) ? index : ((index + 1U) & 63U) | 0x80U);
    }
  }
};
constexpr valid_bytes valid_byte_table;

// The byte values 0 to 63, each at its own place.
struct byte_values_table {
  alignas(64) unsigned char entries[64] = {};
  constexpr byte_values_table() {
    for (unsigned index = 0; index < 64; ++index) {
      entries[index] = static_cast<unsigned char>(index);
    }
  }
};
constexpr byte_values_table byte_values;

struct avx512_chunk {
  // The place tables (make_max_value_tables), each in all four 16-byte
  // lanes: for 5-digit max values, which the shared walk takes.
  __m512i place_tables[5];
  __m512i equal_sum;
  // For judge: the 64-entry tables of places 0 to K, E, and the valid bytes.
  __m512i judge_tables[5];
  __m512i judge_equal;
  __m512i valid_table;
  // For judge_short: places 0 to K - 1, the own entries, and E.
  __m512i short_tables[3];
  __m512i short_own;
  __m512i short_equal;

  // Made once per block.
  explicit avx512_chunk(const ascii_scan& scan) {
    if (scan.max_digit_count == 5) {
      max_value_tables const tables = make_max_value_tables(scan);
      for (unsigned place = 0; place < 5; ++place) {
        place_tables[place] = in_every_lane(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.entries[place])));
      }
      equal_sum = _mm512_set1_epi8(static_cast<char>(tables.equal_sum));
    } else {
      for (__m512i& table : place_tables) {
        table = _mm512_setzero_si512();
      }
      equal_sum = _mm512_setzero_si512();
    }

    // In registers: each place's entries are compares of the byte values 0 to
    // 63 with the max value's digit there.
    unsigned const K = scan.max_digit_count < 4 ? scan.max_digit_count : 4;
    unsigned equal = 0;
    for (unsigned place = 0, weight = 1; place < K; ++place, weight *= 3) {
      equal += weight;
    }
    __m512i const index = _mm512_load_si512(byte_values.entries);
    __mmask64 const digit = __mmask64{0x3ff} << static_cast<unsigned>('0');
    unsigned weight = 1;
    for (unsigned place = 5; place-- > 0;) {
      if (place < K) {
        __m512i const max_digit = _mm512_set1_epi8(static_cast<char>(scan.max_digits[place]));
        __m512i const weights = _mm512_set1_epi8(static_cast<char>(weight));
        __m512i const order = _mm512_add_epi8(_mm512_maskz_mov_epi8(_mm512_cmpge_epu8_mask(index, max_digit), weights),
                                              _mm512_maskz_mov_epi8(_mm512_cmpgt_epu8_mask(index, max_digit), weights));
        judge_tables[place] = _mm512_mask_mov_epi8(_mm512_set1_epi8(static_cast<char>(0x80)), digit, order);
        weight *= 3;
      } else if (place == K) {
        judge_tables[place] = _mm512_maskz_mov_epi8(digit, _mm512_set1_epi8(static_cast<char>(equal + 1U)));
      } else {
        judge_tables[place] = _mm512_setzero_si512();
      }
    }
    judge_equal = _mm512_set1_epi8(static_cast<char>(equal));
    valid_table = _mm512_load_si512(valid_byte_table.entries);

    // The judging tables, each 16-entry one by the low four bits of a
    // digit, spread to the 64 entries: a digit's entry at its own place, 0
    // elsewhere; the own entries 127 where a byte is neither.
    judge_max_value_tables const judged = make_judge_max_value_tables(scan);
    __mmask64 const separator = _mm512_cmpeq_epi8_mask(
        index, _mm512_shuffle_epi8(
                   in_every_lane(_mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0)), index));
    for (unsigned place = 0; place < 3; ++place) {
      __m512i const entries = in_every_lane(_mm_load_si128(reinterpret_cast<const __m128i*>(judged.entries[place])));
      short_tables[place] = _mm512_maskz_shuffle_epi8(digit, entries, index);
    }
    short_own = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(~separator, _mm512_set1_epi8(127)), digit,
                                     _mm512_set1_epi8(static_cast<char>(judged.own)));
    short_equal = _mm512_set1_epi8(static_cast<char>(judged.equal_sum));
  }

  // P2 and P3 with a max value of up to 3 digits (see the file's head).
  template <unsigned K, bool first>
  requires(K >= 1 && K <= 3) chunk_verdict judge_short(const unsigned char* p)
  const {
    __m512i const v = load(p);
    __m512i const own = lookup(short_own, v);
    __m512i const last = lookup(short_tables[K - 1], load(p - 1));
    __m512i places = last;
    for (unsigned place = 0; place + 1 < K; ++place) {
      places = _mm512_adds_epi8(places, lookup(short_tables[place], load(p - K + place)));
    }
    if constexpr (first) {
      // The bytes before the block count as separators.
      places = _mm512_maskz_mov_epi8(~((__mmask64{1} << K) - 1U), places);
    }
    __m512i const sum = _mm512_adds_epi8(places, own);
    __mmask64 const below_64 = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(64));
    std::uint64_t const accepted = _mm512_mask_cmple_epi8_mask(below_64, sum, short_equal);
    // A separator (own entry 0) after a digit (a nonzero entry).
    std::uint64_t const separator = _mm512_testn_epi8_mask(own, own);
    std::uint64_t ends = _mm512_mask_test_epi8_mask(static_cast<__mmask64>(separator), last, last);
    if constexpr (first) {
      ends &= ~std::uint64_t{1};
    }
    chunk_verdict verdict;
    verdict.line_feed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    verdict.separator = separator;
    verdict.ends = ends;
    verdict.accepted = accepted == ~std::uint64_t{0};
    return verdict;
  }

  template <unsigned K, bool first>
  requires(K >= 1 && K <= 4) chunk_verdict judge(const unsigned char* p)
  const {
    if constexpr (K <= 3) {
      return judge_short<K, first>(p);
    } else {
      return judge_long<K, first>(p);
    }
  }

  // P2 and P3 with a max value of 4 digits (see the file's head).
  template <unsigned K, bool first>
  requires(K == 4) chunk_verdict judge_long(const unsigned char* p)
  const {
    __m512i const v = load(p);
    __m512i const own = lookup(judge_tables[K], v);
    __m512i last = lookup(judge_tables[0], load(p - K));
    __m512i sum = last;
    for (unsigned place = 1; place < K; ++place) {
      last = lookup(judge_tables[place], load(p - K + place));
      sum = _mm512_adds_epi8(sum, last);
    }
    sum = _mm512_adds_epi8(sum, own);
    std::uint64_t fail = _mm512_cmpgt_epi8_mask(sum, judge_equal);
    // A separator (entry 0) after a digit (an entry of 0 or more).
    std::uint64_t const separator = _mm512_testn_epi8_mask(own, own);
    std::uint64_t ends = separator & ~static_cast<std::uint64_t>(_mm512_movepi8_mask(last));
    if constexpr (first) {
      fail &= ~((std::uint64_t{1} << K) - 1U);
      ends &= ~std::uint64_t{1};
    }
    std::uint64_t const valid = _mm512_cmpeq_epi8_mask(lookup(valid_table, v), v);
    chunk_verdict verdict;
    verdict.line_feed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    verdict.separator = separator;
    verdict.ends = ends;
    verdict.accepted = (valid & ~fail) == ~std::uint64_t{0};
    return verdict;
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

void scan_ascii_block_avx512(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<avx512_chunk>(data, size, scan);
}

}  // namespace

// The binary raster's block checks are the AVX2 kernel's.
// The instruction set this file is compiled for, which runs_avx512 tests.
extern constinit const std::uint32_t avx512_features = compiled_x86_features;

extern constinit const kernel avx512_kernel = {"avx512", runs_avx512, scan_ascii_block_avx512, any_sample_above_8_avx2,
                                               any_sample_above_16_avx2};

}  // namespace pnmval_internal
#endif
