// The walk over a block's 64-byte chunks that every ASCII kernel shares.
//
// Included by each kernel's own file, which is compiled with its own
// instruction set: everything here has internal linkage, so no kernel's
// code can stand in for another's at link time.
//
// A kernel gives `Chunk::classify<pbm>(p)`, the masks of the 64 bytes at p
// (bit i for byte i), and `Chunk::above<K>(p, ends, scan)`: whether, for any
// bit i of `ends`, the K digits p[i - K] to p[i - 1] are above the max value
// (p[-K] to p[-1] are readable). Everything else is 64-bit mask arithmetic.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "raster/ascii_kernel.hpp"

namespace {

struct chunk_masks {
  std::uint64_t digit = 0;      // 0 to 9 (for P1: 0 and 1)
  std::uint64_t separator = 0;  // tab, line feed, carriage return, space
  std::uint64_t line_feed = 0;
};

// The bits set in `mask`. The popcount instruction where the kernel's
// instruction set has one; elsewhere by halves, quarters and bytes, since
// the compiler's fallback is a call into libgcc_s, which the programs do not
// otherwise load.
inline int count_bits(std::uint64_t mask) {
#if defined(__POPCNT__) || defined(__aarch64__)
  return std::popcount(mask);
#else
  mask -= (mask >> 1U) & 0x5555555555555555U;
  mask = (mask & 0x3333333333333333U) + ((mask >> 2U) & 0x3333333333333333U);
  mask = (mask + (mask >> 4U)) & 0x0f0f0f0f0f0f0f0fU;
  return static_cast<int>((mask * 0x0101010101010101U) >> 56U);
#endif
}

// K = 0 is P1. The state carried from chunk to chunk is the column, the
// digit mask of the chunk before (for tokens that cross the chunk edge) and
// the length of the token in progress.
template <typename Chunk, unsigned K>
void scan_chunks(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  constexpr bool pbm = K == 0;
  std::uint32_t column = scan.column;
  std::uint32_t const limit = scan.line_limit;
  std::uint64_t values = 0;
  std::uint64_t lines = 0;
  // Bytes after the last separator: all digits, on the current line.
  std::uint64_t pending = 0;
  // The block starts after a separator (the 64 bytes before it are spaces).
  std::uint64_t previous_digits = 0;
  std::size_t offset = 0;
  bool whole = true;
  // A local copy, which no store in the loop can change: the kernels'
  // digit vectors are then made once, outside it.
  ascii_scan const settings = scan;
  for (; offset + 64 <= size; offset += 64) {
    const unsigned char* const p = data + offset;
    chunk_masks const m = Chunk::template classify<pbm>(p);
    if ((m.digit | m.separator) != ~std::uint64_t{0}) {
      whole = false;
      break;
    }
    // The line limit. Between two line feeds of one chunk lie fewer than 64
    // bytes, below every limit: only the first line feed's line, carried in,
    // and a chunk without one can go over it.
    std::uint32_t next_column = 0;
    if (m.line_feed == 0) {
      next_column = column + 64U;
      if (next_column > limit) {
        whole = false;
        break;
      }
    } else {
      if (column + static_cast<std::uint32_t>(std::countr_zero(m.line_feed)) + 1U > limit) {
        whole = false;
        break;
      }
      next_column = static_cast<std::uint32_t>(std::countl_zero(m.line_feed));
    }
    std::uint64_t chunk_values = 0;
    if constexpr (pbm) {
      chunk_values = static_cast<std::uint64_t>(count_bits(m.digit));
    } else {
      // Bit i of `run`: bytes i - K to i are digits, a token longer than K.
      // Bit i of `full`: a separator after K digits, the end of a K-digit
      // token, to compare with the max value.
      std::uint64_t run = m.digit;
      std::uint64_t full = m.separator;
      for (unsigned shift = 1; shift <= K; ++shift) {
        std::uint64_t const before = m.digit << shift | previous_digits >> (64U - shift);
        run &= before;
        full &= before;
      }
      if (run != 0 || (full != 0 && Chunk::template above<K>(p, full, settings))) {
        whole = false;
        break;
      }
      // A token ends at each separator after a digit.
      chunk_values = static_cast<std::uint64_t>(count_bits(m.separator & (m.digit << 1U | previous_digits >> 63U)));
    }
    column = next_column;
    lines += static_cast<std::uint64_t>(count_bits(m.line_feed));
    values += chunk_values;
    pending = m.separator != 0 ? static_cast<std::uint64_t>(std::countl_zero(m.separator)) : pending + 64U;
    previous_digits = m.digit;
    // A P1 token in progress counts only once its separator is accepted: the
    // token path reads a token whole, and so applies the line limit to its
    // digits beyond the last value.
    if ((pbm ? values - pending : values) >= settings.wanted) {
      offset += 64;
      break;
    }
  }
  scan.accepted = offset - static_cast<std::size_t>(pending);
  scan.values = pbm ? values - pending : values;
  scan.lines = lines;
  scan.column = column - static_cast<std::uint32_t>(pending);
  scan.whole = whole && offset + 64 > size;
}

// The kernel's entry: the walk for the format and the max value's length.
template <typename Chunk>
void scan_block(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  if (scan.pbm) {
    scan_chunks<Chunk, 0>(data, size, scan);
    return;
  }
  switch (scan.max_digit_count) {
    case 1:
      scan_chunks<Chunk, 1>(data, size, scan);
      return;
    case 2:
      scan_chunks<Chunk, 2>(data, size, scan);
      return;
    case 3:
      scan_chunks<Chunk, 3>(data, size, scan);
      return;
    case 4:
      scan_chunks<Chunk, 4>(data, size, scan);
      return;
    default:
      scan_chunks<Chunk, 5>(data, size, scan);
      return;
  }
}

}  // namespace
