// The values of the plain bytes that the fast path's kernel accepted
// (output_plain_values, core/decode_output.hpp), parsed 64 bytes at a time
// by the vector kernels' own walks (kernels/decode_avx2.cpp,
// kernels/decode_avx512.cpp), and by the scalar walk (kernels/decode.cpp)
// elsewhere and for what they leave.
//
// Included by each walk's own file, which is compiled with its own
// instruction set: everything but the declarations has internal linkage, so
// that no walk's code can stand in for another's at link time.
//
// A walk is a type `Chunks` with:
// - `digits(p)`: the digit mask of the 64 bytes at p (bit i for byte i);
// - `numbers<Sample>(p, ends, out)`: for each bit i of `ends`, in order, the
//   value of the token whose last digit is p[i - 1], written to out as a
//   Sample; p[-8] to p[63] are readable, and the token is the run of digits
//   before p[i] (at most 5: the kernel accepts no longer token). It returns
//   the count of values, and may write up to 16 Samples past them;
// - `pixels(p, black, white, out)`: the pixels of the P1 digits of the 64
//   bytes at p, in order, black for a 1 and white for a 0; it returns their
//   count, and may write up to 64 bytes past them.
// The accepted bytes start between two tokens and hold only digits and
// separators, so a token ends at the first separator after a digit; a token
// in progress at the end of the last whole chunk is left, from its start, to
// the scalar walk, with every byte after it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/decode_output.hpp"

namespace pnmval_internal {

// The scalar walk, kernels/decode.cpp: the same values, a byte at a time.
void output_plain_values_scalar(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                                std::uint64_t most);
#if defined(__x86_64__)
void output_plain_values_avx2(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                              std::uint64_t most);
void output_plain_values_avx512(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                                std::uint64_t most);
// A binary raster's `count` two-byte samples, most significant byte first,
// as native (little-endian) 16-bit words, by the same kernels' byte
// shuffles: what the scalar swap (kernels/decode.cpp) gives. `out` and `in`
// do not overlap.
void swap_samples_avx2(unsigned char* out, const unsigned char* in, std::size_t count);
void swap_samples_avx512(unsigned char* out, const unsigned char* in, std::size_t count);
// `size` one-byte samples copied, for the small images below
// small_copy_limit (the C library's memcpy is slower to start there; at
// and above it memcpy, whose stores past the caches a large image wants).
inline constexpr std::size_t small_copy_limit = std::size_t{1} << 16;
void copy_samples_avx2(unsigned char* out, const unsigned char* in, std::size_t size);
void copy_samples_avx512(unsigned char* out, const unsigned char* in, std::size_t size);
// P4: the eight pixels of each of `count` raster bytes, the most
// significant bit first, `black` for a set bit and `white` for a clear one:
// 8 x count bytes at `out`, what the scalar spread gives.
void spread_pbm_avx2(unsigned char* out, const unsigned char* in, std::size_t count, unsigned char black,
                     unsigned char white);
void spread_pbm_avx512(unsigned char* out, const unsigned char* in, std::size_t count, unsigned char black,
                       unsigned char white);
#endif

namespace {

// The cursor in locals, so that the stores of pixels (unsigned char, which
// may alias anything) do not make the compiler reload it each time.
struct plain_cursor {
  unsigned char* row;
  std::size_t column;
  std::size_t row_bytes;
  std::size_t row_stride;
};

inline plain_cursor cursor_of(const decode_output* output) {
  return {output->row, output->column, output->row_bytes, output->row_stride};
}

inline void keep_cursor(decode_output* output, const plain_cursor& at) {
  output->row = at.row;
  output->column = at.column;
}

// `size` bytes of whole samples at the cursor, row by row.
inline void put_values(plain_cursor& at, const unsigned char* values, std::size_t size) {
  while (size > 0) {
    std::size_t const taken = std::min(size, at.row_bytes - at.column);
    std::memcpy(at.row + at.column, values, taken);
    values += taken;
    size -= taken;
    at.column += taken;
    if (at.column == at.row_bytes) {
      at.row += at.row_stride;
      at.column = 0;
    }
  }
}

// Values are staged, a few hundred at a time, and put in rows from there:
// the vector stores may write past the last value, and a row may end
// anywhere.
constexpr std::size_t staged_values = 256;
constexpr std::size_t staged_slack = 64;

// P2, P3: the tokens' values, as `Sample`s (the output's bytes per sample).
template <typename Chunks, typename Sample>
void vector_numbers(decode_output* output, const unsigned char* bytes, std::size_t size, std::uint64_t most) {
  plain_cursor at = cursor_of(output);
  Chunks chunks;
  Sample staged[staged_values + staged_slack];
  std::size_t count = 0;  // staged
  std::uint64_t put = 0;  // put in rows
  // The first chunk is read from a copy after 64 separators, so that the
  // bytes before it (those of the header, or of a token already read) are
  // never taken for digits.
  alignas(64) unsigned char first[128];
  if (size >= 64) {
    std::memset(first, ' ', 64);
    std::memcpy(first + 64, bytes, 64);
  }
  const unsigned char* token_start = bytes;
  std::uint64_t carry = 0;  // whether the previous chunk ended in a digit
  std::size_t offset = 0;
  for (; offset + 64 <= size && put + count < most; offset += 64) {
    const unsigned char* const chunk = offset == 0 ? first + 64 : bytes + offset;
    std::uint64_t const digits = chunks.digits(chunk);
    std::uint64_t const ends = ~digits & (digits << 1U | carry);
    carry = digits >> 63U;
    if (ends != 0) {
      count += chunks.template numbers<Sample>(chunk, ends, staged + count);
    }
    if (digits != ~std::uint64_t{0}) {
      token_start = bytes + offset + 64 - std::countl_one(digits);
    }
    if (count >= staged_values) {
      std::uint64_t const taken = std::min<std::uint64_t>(count, most - put);
      put_values(at, reinterpret_cast<const unsigned char*>(staged), taken * sizeof(Sample));
      put += taken;
      count = 0;
    }
  }
  std::uint64_t const taken = std::min<std::uint64_t>(count, most - put);
  put_values(at, reinterpret_cast<const unsigned char*>(staged), taken * sizeof(Sample));
  put += taken;
  keep_cursor(output, at);
  if (put < most) {
    auto const done = static_cast<std::size_t>(token_start - bytes);
    output_plain_values_scalar(output, token_start, size - done, false, most - put);
  }
}

// P1: a pixel a digit.
template <typename Chunks>
void vector_pixels(decode_output* output, const unsigned char* bytes, std::size_t size, std::uint64_t most) {
  plain_cursor at = cursor_of(output);
  Chunks chunks;
  unsigned char staged[4 * staged_values + staged_slack];
  std::size_t count = 0;
  std::uint64_t put = 0;
  std::size_t offset = 0;
  for (; offset + 64 <= size && put + count < most; offset += 64) {
    count += chunks.pixels(bytes + offset, output->pbm_black, output->pbm_white, staged + count);
    if (count >= 4 * staged_values) {
      std::uint64_t const taken = std::min<std::uint64_t>(count, most - put);
      put_values(at, staged, taken);
      put += taken;
      count = 0;
    }
  }
  std::uint64_t const taken = std::min<std::uint64_t>(count, most - put);
  put_values(at, staged, taken);
  put += taken;
  keep_cursor(output, at);
  if (put < most) {
    output_plain_values_scalar(output, bytes + offset, size - offset, true, most - put);
  }
}

template <typename Chunks>
void vector_plain_values(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                         std::uint64_t most) {
  if (pbm) {
    vector_pixels<Chunks>(output, bytes, size, most);
  } else if (output->bytes_per_sample == 1) {
    vector_numbers<Chunks, std::uint8_t>(output, bytes, size, most);
  } else if (output->bytes_per_sample == 2) {
    vector_numbers<Chunks, std::uint16_t>(output, bytes, size, most);
  } else {
    vector_numbers<Chunks, std::uint32_t>(output, bytes, size, most);
  }
}

}  // namespace

}  // namespace pnmval_internal
