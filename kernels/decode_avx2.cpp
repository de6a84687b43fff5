// The AVX2 kernel's walk over accepted plain bytes (kernels/plain_decode.hpp),
// compiled with the AVX2 kernel's instruction set and used only where that
// kernel is (kernels/decode.cpp).
//
// Numbers: the eight bytes before each token's separator, four tokens to a
// vector, one 64-bit word each with the token's last digit in its top byte.
// The bytes from the word's last separator down are cleared (the token is
// the run of digits at the top), and the digits are weighed in three
// multiply-add steps: pairs (10, 1), quads (100, 1), and the two halves
// (10000, 1); under a max value of at most 255, eight tokens of four bytes
// (kernels/plain_short_tokens.hpp). P1: the pixels of each 8 bytes are packed with pshufb, by a
// table of the digits' places for each 8-bit digit mask.
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/plain_decode.hpp"
#include "kernels/plain_short_tokens.hpp"

namespace pnmval_internal {

namespace {

// For each 8-bit mask, the places of its set bits, lowest first, one a
// byte: the pshufb indices that pack those bytes.
constexpr std::array<std::uint64_t, 256> make_pack_table() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned taken = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask >> bit & 1U) != 0) {
        table[mask] |= static_cast<std::uint64_t>(bit) << (8 * taken++);
      }
    }
  }
  return table;
}
constexpr auto pack_table = make_pack_table();

// The bytes of each 64-bit word that are digits of the token ending in its
// top byte, as their values; every other byte 0.
__m256i token_digits(__m256i words) {
  // A separator (tab, line feed, CR, space) is below '0': negative here.
  __m256i const digits = _mm256_sub_epi8(words, _mm256_set1_epi8('0'));
  // Each byte at or below a separator of its word: the separator's word
  // smeared to the word's low bytes.
  __m256i below = _mm256_cmpgt_epi8(_mm256_setzero_si256(), digits);
  below = _mm256_or_si256(below, _mm256_srli_epi64(below, 8));
  below = _mm256_or_si256(below, _mm256_srli_epi64(below, 16));
  below = _mm256_or_si256(below, _mm256_srli_epi64(below, 32));
  return _mm256_andnot_si256(below, digits);
}

// The value of each word's digits (the first byte the most significant).
__m256i word_values(__m256i digits) {
  __m256i const pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));
  __m256i const quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
  return _mm256_add_epi64(_mm256_mul_epu32(quads, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(quads, 32));
}

// Four 64-bit values, each as a Sample, to out.
template <typename Sample>
void store_values(__m256i values, Sample* out) {
  __m128i const words =
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(values, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
  if constexpr (sizeof(Sample) == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
  } else if constexpr (sizeof(Sample) == 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(words, words));
  } else {
    __m128i const halves = _mm_packus_epi32(words, words);
    auto const bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(halves, halves)));
    std::memcpy(out, &bytes, sizeof bytes);
  }
}

struct avx2_plain_chunks {
  static std::uint64_t digits(const unsigned char* p) {
    // Digits and separators only: a digit is above '/', a separator below.
    __m256i const slash = _mm256_set1_epi8('0' - 1);
    auto const low_mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), slash)));
    auto const high_mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), slash)));
    return static_cast<std::uint64_t>(high_mask) << 32U | low_mask;
  }

  template <typename Sample>
  static std::size_t numbers(const unsigned char* p, std::uint64_t ends, Sample* out) {
    auto const count = static_cast<std::size_t>(std::popcount(ends));
    if constexpr (sizeof(Sample) == 1) {
      short_numbers(p, ends, count, out);
      return count;
    }
    for (std::size_t i = 0; i < count; i += 4) {
      // Past the last end (no bit left: 64), the chunk's last eight bytes.
      // Loaded into the vector's halves directly, not through the general
      // registers.
      __m128i halves[2];
      for (__m128i& half : halves) {
        half = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + std::countr_zero(ends) - 8));
        ends &= ends - 1U;
        half = _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(half), reinterpret_cast<const double*>(p + std::countr_zero(ends) - 8)));
        ends &= ends - 1U;
      }
      __m256i const gathered = _mm256_inserti128_si256(_mm256_castsi128_si256(halves[0]), halves[1], 1);
      store_values(word_values(token_digits(gathered)), out + i);
    }
    return count;
  }

  static std::size_t pixels(const unsigned char* p, unsigned char black, unsigned char white, unsigned char* out) {
    std::size_t count = 0;
    for (std::size_t half = 0; half < 64; half += 32) {
      __m256i const bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + half));
      auto const digit_mask =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8('0' - 1))));
      __m256i const shown =
          _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(white)), _mm256_set1_epi8(static_cast<char>(black)),
                             _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('1')));
      if (digit_mask == ~std::uint32_t{0}) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count), shown);
        count += 32;
        continue;
      }
      for (unsigned lane = 0; lane < 2; ++lane) {
        __m128i const sixteen = lane == 0 ? _mm256_castsi256_si128(shown) : _mm256_extracti128_si256(shown, 1);
        unsigned const low = digit_mask >> (16 * lane) & 0xFFU;
        unsigned const high = digit_mask >> (16 * lane + 8) & 0xFFU;
        __m128i const index = _mm_set_epi64x(static_cast<long long>(pack_table[high] + 0x0808080808080808U),
                                             static_cast<long long>(pack_table[low]));
        __m128i const packed = _mm_shuffle_epi8(sixteen, index);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + count), packed);
        count += static_cast<std::size_t>(std::popcount(low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + count), _mm_unpackhi_epi64(packed, packed));
        count += static_cast<std::size_t>(std::popcount(high));
      }
    }
    return count;
  }
};

// Calls `op(at)` for each 32 bytes of `size` (at least 32), four at a
// time, then one at a time; where 32 does not divide `size`, last for the
// 32 bytes that end at its end, some of them done already, which `op` must
// leave as it made them (a swap or a copy from the input does).
template <typename Op>
void each_32_bytes(std::size_t size, Op op) {
  std::size_t at = 0;
  for (; at + 128 <= size; at += 128) {
    op(at);
    op(at + 32);
    op(at + 64);
    op(at + 96);
  }
  for (; at + 32 <= size; at += 32) {
    op(at);
  }
  if (at < size) {
    op(size - 32);
  }
}

}  // namespace

void output_plain_values_avx2(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                              std::uint64_t most) {
  vector_plain_values<avx2_plain_chunks>(output, bytes, size, pbm, most);
}

void swap_samples_avx2(unsigned char* out, const unsigned char* in, std::size_t count) {
  std::size_t const size = 2 * count;
  if (size < 16) {
    for (std::size_t i = 0; i < size; i += 2) {
      out[i] = in[i + 1];
      out[i + 1] = in[i];
    }
    return;
  }
  __m256i const order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                         1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  auto const swap = [&](std::size_t at) {
    __m256i const words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_shuffle_epi8(words, order));
  };
  if (size < 32) {
    // 16 to 30 bytes: two 16-byte swaps, the second ending at the end (an
    // even place, so samples stay whole), over the same bytes again.
    __m128i const half = _mm256_castsi256_si128(order);
    for (std::size_t const at : {std::size_t{0}, size - 16}) {
      __m128i const words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_shuffle_epi8(words, half));
    }
    return;
  }
  each_32_bytes(size, swap);
}

void copy_samples_avx2(unsigned char* out, const unsigned char* in, std::size_t size) {
  if (size < 32) {
    std::memcpy(out, in, size);
    return;
  }
  auto const copy = [&](std::size_t at) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at)));
  };
  each_32_bytes(size, copy);
}

void spread_pbm_avx2(unsigned char* out, const unsigned char* in, std::size_t count, unsigned char black,
                     unsigned char white) {
  // Four raster bytes in every 32-bit lane; byte j of the 32 pixels takes
  // raster byte j / 8, and its bit 7 - j % 8.
  __m256i const which = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                         2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  __m256i const bits = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080U));
  __m256i const shown_black = _mm256_set1_epi8(static_cast<char>(black));
  __m256i const shown_white = _mm256_set1_epi8(static_cast<char>(white));
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    std::uint32_t four = 0;
    std::memcpy(&four, in + i, sizeof four);
    __m256i const spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), which);
    __m256i const set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * i), _mm256_blendv_epi8(shown_white, shown_black, set));
  }
  for (; i < count; ++i) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      out[8 * i + bit] = (in[i] >> (7U - bit) & 1U) != 0 ? black : white;
    }
  }
}

}  // namespace pnmval_internal

#endif
