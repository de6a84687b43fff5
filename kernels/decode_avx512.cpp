// The AVX-512 kernel's walk over accepted plain bytes
// (kernels/plain_decode.hpp), compiled with the AVX-512 kernel's instruction
// set and used only where that kernel is (kernels/decode.cpp).
//
// Numbers: the places of a chunk's token ends are packed 16 at a time
// (vpcompressd), and for eight tokens at a time VBMI's two-table byte
// permute (vpermt2b) gathers, from the previous chunk and this one, the
// eight bytes before each end into a 64-bit word, the token's last digit in
// its top byte. The bytes from the word's last separator down are cleared,
// and the digits are weighed in three multiply-add steps: pairs (10, 1),
// quads (100, 1), and the two halves (10000, 1): for samples of two bytes
// or more. One-byte samples (tokens of up to 3 digits) take the AVX2 walk's
// 256-bit form of four-byte words (kernels/plain_short_tokens.hpp), which
// measured faster here than this gather (plain P2 in memory 2.8 against
// 2.6 GB/s; a 512-bit form of four-byte words, 1.7). P1: each 16 bytes'
// pixels are packed by vpcompressd on 32-bit lanes.
#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/plain_decode.hpp"
#include "kernels/plain_short_tokens.hpp"

namespace pnmval_internal {

namespace {

// Byte 8t + j of the gather's index, added to token t's end: 56 + j, the
// place of its byte j in the 128 bytes of the two chunks, from its end's
// place in the second.
struct gather_tables {
  alignas(64) unsigned char place[64] = {};
  constexpr gather_tables() {
    for (unsigned i = 0; i < 64; ++i) {
      place[i] = static_cast<unsigned char>(56 + i % 8);
    }
  }
};
constexpr gather_tables gather;

__m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

// The zero-masked forms, with every lane kept: GCC 12's plain ones read an
// undefined vector, which -Wmaybe-uninitialized reports.
constexpr __mmask8 all_8 = 0xFF;
constexpr __mmask16 all_16 = 0xFFFF;
__m512i shift_words_right(__m512i words, unsigned bits) { return _mm512_maskz_srli_epi64(all_8, words, bits); }

__m512i token_values(__m512i words) {
  __m512i const digits = _mm512_sub_epi8(words, _mm512_set1_epi8('0'));
  __mmask64 const separator = _mm512_cmpgt_epu8_mask(digits, _mm512_set1_epi8(9));
  // Each byte at or below a separator of its word: the separator's word
  // smeared to the word's low bytes.
  __m512i below = _mm512_movm_epi8(separator);
  below = _mm512_or_si512(below, shift_words_right(below, 8));
  below = _mm512_or_si512(below, shift_words_right(below, 16));
  below = _mm512_or_si512(below, shift_words_right(below, 32));
  __m512i const kept = _mm512_maskz_andnot_epi64(all_8, below, digits);
  __m512i const pairs = _mm512_maddubs_epi16(kept, _mm512_set1_epi16(0x010A));
  __m512i const quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
  return _mm512_add_epi64(_mm512_maskz_mul_epu32(all_8, quads, _mm512_set1_epi64(10000)), shift_words_right(quads, 32));
}

template <typename Sample>
void store_values(__m512i values, Sample* out) {
  if constexpr (sizeof(Sample) == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_cvtepi64_epi32(all_8, values));
  } else if constexpr (sizeof(Sample) == 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_cvtepi64_epi16(all_8, values));
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm512_maskz_cvtepi64_epi8(all_8, values));
  }
}

struct avx512_plain_chunks {
  static std::uint64_t digits(const unsigned char* p) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(load(p), _mm512_set1_epi8('0')), _mm512_set1_epi8(9));
  }

  // A quarter's ends at a time, their places packed in 32-bit lanes and
  // kept in registers (through memory, the loads of eight places would
  // wait for the stores of two quarters).
  template <typename Sample>
  static std::size_t numbers(const unsigned char* p, std::uint64_t ends, Sample* out) {
    if constexpr (sizeof(Sample) == 1) {
      auto const count = static_cast<std::size_t>(std::popcount(ends));
      short_numbers(p, ends, count, out);
      return count;
    }
    __m512i const before = load(p - 64);
    __m512i const chunk = load(p);
    __m512i const offsets = _mm512_load_si512(gather.place);
    // Each 64-bit lane's low byte in all of its bytes (pshufb's indices are
    // those of the byte's 16-byte lane).
    long long const high = 0x0808080808080808;
    __m512i const spread = _mm512_setr_epi64(0, high, 0, high, 0, high, 0, high);
    std::size_t count = 0;
    for (unsigned quarter = 0; quarter < 4; ++quarter) {
      auto const mask = static_cast<__mmask16>(ends >> (16 * quarter));
      if (mask == 0) {
        continue;
      }
      __m512i const at = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                          _mm512_set1_epi32(static_cast<int>(16 * quarter)));
      __m512i const places = _mm512_maskz_compress_epi32(mask, at);
      auto const taken = static_cast<std::size_t>(std::popcount(static_cast<unsigned>(mask)));
      for (std::size_t group = 0; group < taken; group += 8) {
        __m256i const eight = group == 0 ? _mm512_maskz_extracti64x4_epi64(0xF, places, 0)
                                         : _mm512_maskz_extracti64x4_epi64(0xF, places, 1);
        __m512i const wide = _mm512_maskz_cvtepu32_epi64(all_8, eight);
        __m512i const index = _mm512_add_epi8(_mm512_maskz_shuffle_epi8(~__mmask64{0}, wide, spread), offsets);
        store_values(token_values(_mm512_permutex2var_epi8(before, index, chunk)), out + count + group);
      }
      count += taken;
    }
    return count;
  }

  static std::size_t pixels(const unsigned char* p, unsigned char black, unsigned char white, unsigned char* out) {
    __m512i const bytes = load(p);
    std::uint64_t const digit_mask = _mm512_cmpgt_epu8_mask(bytes, _mm512_set1_epi8('0' - 1));
    __mmask64 const ones = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('1'));
    __m512i const shown = _mm512_mask_blend_epi8(ones, _mm512_set1_epi8(static_cast<char>(white)),
                                                 _mm512_set1_epi8(static_cast<char>(black)));
    if (digit_mask == ~std::uint64_t{0}) {
      _mm512_storeu_si512(out, shown);
      return 64;
    }
    std::size_t count = 0;
    for (unsigned quarter = 0; quarter < 4; ++quarter) {
      auto const mask = static_cast<__mmask16>(digit_mask >> (16 * quarter));
      auto const black_at = static_cast<__mmask16>(ones >> (16 * quarter));
      __m512i const wide = _mm512_mask_blend_epi32(black_at, _mm512_set1_epi32(white), _mm512_set1_epi32(black));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count),
                       _mm512_maskz_cvtepi32_epi8(all_16, _mm512_maskz_compress_epi32(mask, wide)));
      count += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(mask)));
    }
    return count;
  }
};

}  // namespace

void output_plain_values_avx512(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                                std::uint64_t most) {
  vector_plain_values<avx512_plain_chunks>(output, bytes, size, pbm, most);
}

void swap_samples_avx512(unsigned char* out, const unsigned char* in, std::size_t count) {
  std::size_t const size = 2 * count;
  // Each 16-byte lane's bytes, pairwise exchanged.
  std::int64_t const low = 0x0607040502030001;
  std::int64_t const high = 0x0E0F0C0D0A0B0809;
  __m512i const lanes = _mm512_set_epi64(high, low, high, low, high, low, high, low);
  std::size_t at = 0;
  for (; at + 256 <= size; at += 256) {
    for (std::size_t part = 0; part < 256; part += 64) {
      __m512i const words = _mm512_loadu_si512(in + at + part);
      _mm512_storeu_si512(out + at + part, _mm512_shuffle_epi8(words, lanes));
    }
  }
  for (; at + 64 <= size; at += 64) {
    _mm512_storeu_si512(out + at, _mm512_shuffle_epi8(_mm512_loadu_si512(in + at), lanes));
  }
  if (at < size) {
    // The rest, under a mask of its bytes: nothing past them is read or
    // written.
    __mmask64 const rest = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size - at));
    __m512i const words = _mm512_maskz_loadu_epi8(rest, in + at);
    _mm512_mask_storeu_epi8(out + at, rest, _mm512_shuffle_epi8(words, lanes));
  }
}

void copy_samples_avx512(unsigned char* out, const unsigned char* in, std::size_t size) {
  std::size_t at = 0;
  for (; at + 256 <= size; at += 256) {
    for (std::size_t part = 0; part < 256; part += 64) {
      _mm512_storeu_si512(out + at + part, _mm512_loadu_si512(in + at + part));
    }
  }
  for (; at + 64 <= size; at += 64) {
    _mm512_storeu_si512(out + at, _mm512_loadu_si512(in + at));
  }
  if (at < size) {
    // The rest, under a mask of its bytes.
    __mmask64 const rest = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size - at));
    _mm512_mask_storeu_epi8(out + at, rest, _mm512_maskz_loadu_epi8(rest, in + at));
  }
}

void spread_pbm_avx512(unsigned char* out, const unsigned char* in, std::size_t count, unsigned char black,
                       unsigned char white) {
  // Eight raster bytes in every 64-bit lane; byte j of the 64 pixels takes
  // raster byte j / 8 (in its 16-byte lane: 2 x lane + j % 16 / 8), and
  // its bit 7 - j % 8.
  __m512i const which =
      _mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505, 0x0404040404040404,
                       0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0x0000000000000000);
  __m512i const bits = _mm512_set1_epi64(static_cast<long long>(0x0102040810204080U));
  __m512i const shown_black = _mm512_set1_epi8(static_cast<char>(black));
  __m512i const shown_white = _mm512_set1_epi8(static_cast<char>(white));
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, in + i, sizeof eight);
    __m512i const spread = _mm512_shuffle_epi8(_mm512_set1_epi64(static_cast<long long>(eight)), which);
    __mmask64 const set = _mm512_test_epi8_mask(spread, bits);
    _mm512_storeu_si512(out + 8 * i, _mm512_mask_blend_epi8(set, shown_white, shown_black));
  }
  if (i < count) {
    // The last 1 to 7 bytes, read and written under masks.
    auto const rest = static_cast<unsigned>(count - i);
    __m128i const bytes = _mm_maskz_loadu_epi8(static_cast<__mmask16>(_bzhi_u32(0xFFFFU, rest)), in + i);
    __m512i const spread = _mm512_shuffle_epi8(_mm512_set1_epi64(_mm_cvtsi128_si64(bytes)), which);
    __mmask64 const set = _mm512_test_epi8_mask(spread, bits);
    _mm512_mask_storeu_epi8(out + 8 * i, _bzhi_u64(~std::uint64_t{0}, 8 * rest),
                            _mm512_mask_blend_epi8(set, shown_white, shown_black));
  }
}

}  // namespace pnmval_internal

#endif
