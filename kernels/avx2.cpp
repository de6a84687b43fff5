// The AVX2 kernel (with BMI1, BMI2, LZCNT, POPCNT): two 32-byte vectors an
// ASCII chunk, and the binary raster's block check.
//
// The block check: four running maxima of 32-byte
// vectors (four independent chains), compared with the max value once at the
// block's end; two-byte samples have their bytes swapped first (pshufb), so
// that the unsigned 16-bit maximum applies.
#if defined(__x86_64__)
#include <immintrin.h>

#include <utility>

#include "kernels/ascii_chunks.hpp"
#include "kernels/blocks.hpp"
#include "kernels/x86_features.hpp"

namespace pnmval_internal {

namespace {

struct avx2_chunk {
  // The place tables (make_max_value_tables), each in both 16-byte lanes.
  __m256i place_tables[5];
  __m256i equal_sum;
  // For judge: the place tables of make_judge_max_value_tables; E, and E
  // less a digit's own entry; and, for the block's first chunk, the bytes
  // whose places all lie in the block.
  __m256i judge_tables[3];
  __m256i judge_equal;
  __m256i judge_equal_digit;
  __m256i first_chunk_mask;

  explicit avx2_chunk(const ascii_scan& scan) {
    max_value_tables const tables = make_max_value_tables(scan);
    for (unsigned place = 0; place < 5; ++place) {
      place_tables[place] =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.entries[place])));
    }
    equal_sum = _mm256_set1_epi8(static_cast<char>(tables.equal_sum));
    judge_max_value_tables const judged = make_judge_max_value_tables(scan);
    for (unsigned place = 0; place < 3; ++place) {
      judge_tables[place] =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(judged.entries[place])));
    }
    judge_equal = _mm256_set1_epi8(static_cast<char>(judged.equal_sum));
    judge_equal_digit = _mm256_set1_epi8(static_cast<char>(judged.equal_sum - judged.own));
    alignas(32) unsigned char first[32];
    for (unsigned i = 0; i < 32; ++i) {
      first[i] = i < scan.max_digit_count ? 0 : 0xff;
    }
    first_chunk_mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
  }

  static std::uint64_t mask_of(__m256i low, __m256i high) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32U;
  }

  static __m256i load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

  template <bool pbm>
  static __m256i digits(__m256i v) {
    if constexpr (pbm) {
      // 0x30 and 0x31 alone, once the lowest bit is cleared, are 0x30.
      return _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xfe))), _mm256_set1_epi8('0'));
    } else {
      // '0' to '9' moved to -128 to -119, every other byte above them.
      return _mm256_cmpgt_epi8(_mm256_set1_epi8(-118),
                               _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - '0'))));
    }
  }

  // The separator with each low nibble (space for 0, tab, line feed,
  // carriage return), 0 where there is none; a byte is a separator when it
  // equals its nibble's entry. A byte of 128 or more looks up 0.
  static __m256i separators(__m256i v) {
    __m256i const table = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0, ' ', 0, 0, 0, 0,
                                           0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
    return _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(table, v));
  }

  template <bool pbm>
  chunk_masks classify(const unsigned char* p) const {
    __m256i const low = load(p);
    __m256i const high = load(p + 32);
    __m256i const digit_low = digits<pbm>(low);
    __m256i const digit_high = digits<pbm>(high);
    __m256i const valid =
        _mm256_and_si256(_mm256_or_si256(digit_low, separators(low)), _mm256_or_si256(digit_high, separators(high)));
    __m256i const line_feed = _mm256_set1_epi8('\n');
    return {mask_of(digit_low, digit_high),
            mask_of(_mm256_cmpeq_epi8(low, line_feed), _mm256_cmpeq_epi8(high, line_feed)),
            static_cast<std::uint64_t>(~static_cast<unsigned>(_mm256_movemask_epi8(valid)))};
  }

  // The 32 bytes from `token` on hold the first digits of the tokens that
  // end 32 bytes from `token + K` on.
  template <unsigned... place>
  __m256i above_half(const unsigned char* token,
                     std::integer_sequence<unsigned, place...> /*places after the first*/) const {
    __m256i sum = _mm256_shuffle_epi8(place_tables[0], load(token));
    ((sum = _mm256_add_epi8(sum, _mm256_shuffle_epi8(place_tables[place + 1], load(token + place + 1)))), ...);
    return _mm256_cmpgt_epi8(sum, equal_sum);
  }

  template <unsigned K>
  std::uint64_t above(const unsigned char* p, std::uint64_t ends) const {
    auto const places = std::make_integer_sequence<unsigned, K - 1>();
    return ends & mask_of(above_half(p - K, places), above_half(p + 32 - K, places));
  }

  // For judge (K up to 3): bytes as table indices, each less '0': a digit
  // is its value, and every separator is 128 or more, which looks up 0.
  static __m256i digit_index(const unsigned char* p) {
    return _mm256_add_epi8(load(p), _mm256_set1_epi8(static_cast<char>(-'0')));
  }

  // Half of judge, for the 32 bytes at p: whether each byte fails (a token
  // too long or above the max value), and the token ends.
  // Half of judge, for the 32 bytes `v` at p: whether each byte fails (a
  // byte neither digit nor separator, a token too long or above the max
  // value), and the token ends. `first`: p starts the block, and the bytes
  // before it count as separators.
  template <unsigned K, bool first, unsigned... place>
  __m256i failing_half(const unsigned char* p, __m256i v, __m256i digit, __m256i& ends,
                       std::integer_sequence<unsigned, place...> /*places before the last*/) const {
    // The byte before each one, looked up last: its entry tells a digit
    // (C or more) from a separator (0).
    __m256i const last = _mm256_shuffle_epi8(judge_tables[K - 1], digit_index(p - 1));
    __m256i sum = last;
    ((sum = _mm256_add_epi8(sum, _mm256_shuffle_epi8(judge_tables[place], digit_index(p - K + place)))), ...);
    ends = _mm256_andnot_si256(digit, _mm256_cmpgt_epi8(last, _mm256_setzero_si256()));
    if constexpr (first) {
      sum = _mm256_and_si256(sum, first_chunk_mask);
    }
    // The places' sum (0 to 121) against a bound by byte i: E for a
    // separator, E less a digit's own entry for a digit, -128 for any other
    // byte; two blends, in place of the own entry's AND and add and of the
    // valid bytes' OR and AND.
    __m256i const bound =
        _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(0x80)), judge_equal, separators(v)),
                           judge_equal_digit, digit);
    return _mm256_cmpgt_epi8(sum, bound);
  }

  template <unsigned K, bool first>
  requires(K >= 1 && K <= 3) chunk_verdict judge(const unsigned char* p)
  const {
    __m256i const low = load(p);
    __m256i const high = load(p + 32);
    __m256i const digit_low = digits<false>(low);
    __m256i const digit_high = digits<false>(high);
    auto const places = std::make_integer_sequence<unsigned, K - 1>();
    __m256i ends_low;
    __m256i ends_high;
    __m256i const fail_low = failing_half<K, first>(p, low, digit_low, ends_low, places);
    __m256i const fail_high = failing_half<K, false>(p + 32, high, digit_high, ends_high, places);
    __m256i const line_feed = _mm256_set1_epi8('\n');
    chunk_verdict verdict;
    verdict.line_feed = mask_of(_mm256_cmpeq_epi8(low, line_feed), _mm256_cmpeq_epi8(high, line_feed));
    verdict.separator = ~mask_of(digit_low, digit_high);
    verdict.ends = mask_of(ends_low, ends_high) & (first ? ~std::uint64_t{1} : ~std::uint64_t{0});
    verdict.accepted = _mm256_movemask_epi8(_mm256_or_si256(fail_low, fail_high)) == 0;
    return verdict;
  }
};

void scan_ascii_block_avx2(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<avx2_chunk>(data, size, scan);
}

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

// The instruction set this file is compiled for, which runs_avx2 tests.
extern constinit const std::uint32_t avx2_features = compiled_x86_features;

extern constinit const kernel avx2_kernel = {"avx2", runs_avx2, scan_ascii_block_avx2, any_sample_above_8_avx2,
                                             any_sample_above_16_avx2};

}  // namespace pnmval_internal
#endif
