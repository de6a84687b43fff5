// The walk over a block's 64-byte chunks that every ASCII kernel shares.
//
// Included by each kernel's own file, which is compiled with its own
// instruction set: everything here has internal linkage, so no kernel's
// code can stand in for another's at link time.
//
// A kernel is a type `Chunk`, made once per block from the scan's settings
// (so that its tables and vectors stay in registers through the walk), with:
// - `classify<pbm>(p)`: the digit and line feed masks of the 64 bytes at p
//   (bit i for byte i), and a word that is nonzero when any of them is
//   neither a digit (for P1: 0 or 1) nor a separator;
// - `above<K>(p, ends)`: nonzero when, for a bit i of `ends`, the K digits
//   p[i - K] to p[i - 1] are above the max value (p[-K] to p[-1] are
//   readable); the vector kernels give those bits.
// Everything else is 64-bit mask arithmetic. Once a chunk is known to hold
// only digits and separators, its separators are the bits that are not
// digits.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "kernels/kernel.hpp"

namespace pnmval_internal {

namespace {

struct chunk_masks {
  std::uint64_t digit = 0;  // 0 to 9 (for P1: 0 and 1)
  std::uint64_t line_feed = 0;
  std::uint64_t invalid = 0;  // nonzero: a byte is neither digit nor separator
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

// The bytes of a chunk's first line: up to its first line feed, that one
// included, or all 64 without one.
inline std::uint32_t first_line_length(std::uint64_t line_feed) {
#if defined(__POPCNT__) || defined(__aarch64__)
  // All bits up to the lowest set one; all 64 bits of 0.
  return static_cast<std::uint32_t>(std::popcount(line_feed ^ (line_feed - 1U)));
#else
  return line_feed == 0 ? 64U : static_cast<std::uint32_t>(std::countr_zero(line_feed)) + 1U;
#endif
}

// `mask` moved n bits up, its low bits filled from the top of `before`, the
// chunk before's mask: bit i tells of byte i - n. On x86-64 the 128-bit form
// is one double shift instruction.
template <unsigned n>
std::uint64_t shifted_in(std::uint64_t mask, std::uint64_t before) {
  static_assert(n >= 1 && n < 64);
#if defined(__x86_64__)
  __extension__ using pair = unsigned __int128;
  return static_cast<std::uint64_t>(((static_cast<pair>(mask) << 64U | before) << n) >> 64U);
#else
  return mask << n | before >> (64U - n);
#endif
}

// Bit i: bytes i - K to i - 1 are all digits.
template <unsigned K, unsigned n = 1>
std::uint64_t digits_before(std::uint64_t digit, std::uint64_t before) {
  if constexpr (n == K) {
    return shifted_in<n>(digit, before);
  } else {
    return shifted_in<n>(digit, before) & digits_before<K, n + 1>(digit, before);
  }
}

// The comparison with the max value by table lookups, for the kernels that
// have one (pshufb): each of a token's K digits looks up, in the table of
// its place, 0, 1 or 2 (below, equal to or above the max value's digit
// there) times 3 to the power of the places after it. The sum of the K
// lookups, a number in base 3, is then above the sum for K equal digits
// exactly when the token is above the max value. The first place's entries
// are less 128, so that sums up to 242 (K = 5) compare as signed bytes. A
// lookup uses the byte's low nibble, which for a digit is its value.
struct max_value_tables {
  alignas(16) unsigned char entries[5][16] = {};
  unsigned char equal_sum = 0;
};

inline max_value_tables make_max_value_tables(const ascii_scan& scan) {
  max_value_tables tables;
  unsigned weight = 1;
  unsigned equal = 0;
  for (unsigned place = scan.max_digit_count; place-- > 0;) {
    for (unsigned value = 0; value < 10; ++value) {
      unsigned const digit = '0' + value;
      unsigned const order = digit > scan.max_digits[place] ? 2U : digit == scan.max_digits[place] ? 1U : 0U;
      tables.entries[place][value] = static_cast<unsigned char>(order * weight - (place == 0 ? 128U : 0U));
    }
    equal += weight;
    weight *= 3;
  }
  tables.equal_sum = static_cast<unsigned char>(equal - 128U);
  return tables;
}

// The comparison with the max value and the token length at once, for a
// kernel that judges a chunk's tokens whole with table lookups that give 0
// for a separator (pshufb, on a byte less '0'), for K up to 3. Byte i's
// verdict is the sum of K + 1 lookups: for each byte i - K + j (the places j
// of a K-digit token ending before byte i), C plus the base-3 place entry
// (0, 1 or 2 times 3 to the power of the places after it), 0 for a
// separator; and for byte i, W + 1 for a digit (W being the sum of the
// place weights, the base-3 sum for K digits equal to the max value's), 0
// for a separator. With E = K C + W, the sum is above E exactly when bytes
// i - K to i - 1 are digits and either byte i is a digit too (a token
// longer than K) or they are above the max value: with C = 3 to the power
// of K, a sum with a separator among the places is at most
// (K - 1) C + 3^K - 1 + W + 1 = E, not above it. The largest sum, 121 for
// K = 3, compares as a signed byte.
struct judge_max_value_tables {
  alignas(16) unsigned char entries[3][16] = {};
  unsigned char own = 0;
  unsigned char equal_sum = 0;
};

inline judge_max_value_tables make_judge_max_value_tables(const ascii_scan& scan) {
  judge_max_value_tables tables;
  unsigned const K = scan.max_digit_count;
  if (scan.pbm || K > 3) {
    return tables;
  }
  unsigned C = 1;
  for (unsigned place = 0; place < K; ++place) {
    C *= 3;
  }
  unsigned weight = 1;
  unsigned equal = 0;
  for (unsigned place = K; place-- > 0;) {
    for (unsigned value = 0; value < 10; ++value) {
      unsigned const digit = '0' + value;
      unsigned const order = digit > scan.max_digits[place] ? 2U : digit == scan.max_digits[place] ? 1U : 0U;
      tables.entries[place][value] = static_cast<unsigned char>(C + order * weight);
    }
    equal += C + weight;
    weight *= 3;
  }
  tables.equal_sum = static_cast<unsigned char>(equal);
  tables.own = static_cast<unsigned char>(equal - K * C + 1U);
  return tables;
}

// What both walks do with a chunk they accept: the column and the lines
// after its line feeds. `column` is the column at the chunk's start, and
// `tail` the bytes after the last line feed of the chunk before (for the
// block's first chunk, the column carried in).
//
// The walk of the kernels that judge tokens whole (`by_branch` false) goes
// without a branch, since whether a P2 or P3 chunk has a line feed follows
// the digits of its values (about one chunk in ten has none), and a branch
// on it mispredicts; and without a chain from chunk to chunk, which would
// hold each chunk's verdict back until the bytes of all before it are in
// from memory. The column after a chunk without a line feed is its own
// column and 64, which is `tail` and 64 when the chunk before has a line
// feed; when that has none either, the two make a line over every limit
// below 128 (scan_block takes no other), and the chunk at hand was not
// accepted. The shared walk keeps the branch: it measured no faster
// without, and P1's lines, as a rule all of one length, predict it well.
template <bool by_branch>
void take_lines(std::uint64_t line_feed, std::uint32_t& column, [[maybe_unused]] std::uint32_t& tail,
                std::uint64_t& lines) {
  auto const after = static_cast<std::uint32_t>(std::countl_zero(line_feed));
  if constexpr (by_branch) {
    column = line_feed == 0 ? column + 64U : after;
  } else {
    auto const kept = 0U - static_cast<std::uint32_t>(line_feed == 0);
    column = after + (tail & kept);
    tail = after;
  }
  lines += static_cast<std::uint64_t>(count_bits(line_feed));
}

// The walks ask for the bytes they read a few chunks ahead: over a span in
// memory larger than the caches, a walk's pace (below memchr's) leaves the
// processor's own prefetching behind, and loads wait on memory. In a block
// just read, in cache, the hint costs a load slot.
// Four chunks ahead: of 192 to 2048 bytes, the distance at which the AVX-512
// walk went fastest over P2 in memory. The shared walk goes without (it
// measured no faster with).
inline constexpr std::uintptr_t prefetch_distance = 256;
inline void prefetch_ahead(const unsigned char* p) {
  // As an address: the bytes ahead may lie past the block.
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + prefetch_distance));
}

// Bytes after the last separator of a chunk accepted, `pending` before it:
// all digits, on the current line.
inline std::uint64_t pending_after(std::uint64_t separator, std::uint64_t pending) {
  return separator != 0 ? static_cast<std::uint64_t>(std::countl_zero(separator)) : pending + 64U;
}

// How both walks end, at `p` (the first chunk not accepted, or `end`): the
// token in progress is not accepted, and the scan's results are written.
// `pending` is its length where the walk counted it (`counted`); otherwise
// it is found once here: the digits before `p`, back to a separator or to
// the block's start, where a token starts. A P1 token in progress holds
// values (`pbm`), which are not accepted either.
template <bool counted, bool pbm>
void end_walk(const unsigned char* data, const unsigned char* p, const unsigned char* end, bool whole,
              std::uint64_t values, std::uint64_t lines, std::uint32_t column, std::uint64_t pending,
              ascii_scan& scan) {
  if constexpr (!counted) {
    auto const walked = static_cast<std::uint64_t>(p - data);
    while (pending < walked && p[-1 - static_cast<std::ptrdiff_t>(pending)] >= '0') {
      ++pending;
    }
  }
  scan.accepted = static_cast<std::size_t>(p - data) - static_cast<std::size_t>(pending);
  scan.values = pbm ? values - pending : values;
  scan.lines = lines;
  scan.column = column - static_cast<std::uint32_t>(pending);
  scan.whole = whole && p == end;
}

// The walk. `counted`: the values still wanted may end it within the block,
// so each chunk is checked against them.
template <typename Chunk, unsigned K, bool counted>
void scan_chunks(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  constexpr bool pbm = K == 0;
  // A local copy, which no store in the loop can change.
  ascii_scan const settings = scan;
  Chunk const chunk(settings);
  std::uint32_t column = settings.column;
  std::uint32_t tail = settings.column;
  std::uint32_t const limit = settings.line_limit;
  std::uint64_t values = 0;
  std::uint64_t lines = 0;
  // Bytes after the last separator accepted: all digits, on the current
  // line.
  std::uint64_t pending = 0;
  // The block starts between two tokens: as if after a separator.
  std::uint64_t previous_digits = 0;
  const unsigned char* p = data;
  const unsigned char* const end = data + size / 64U * 64U;
  bool whole = true;
  for (; p != end; p += 64) {
    chunk_masks const m = chunk.template classify<pbm>(p);
    // The line limit. Between two line feeds of one chunk lie fewer than 64
    // bytes, below every limit: only the first line, carried in, can go
    // over it.
    bool const too_long = column + first_line_length(m.line_feed) > limit;
    std::uint64_t fail = m.invalid;
    std::uint64_t const separator = ~m.digit;
    std::uint64_t chunk_values = 0;
    if constexpr (pbm) {
      chunk_values = static_cast<std::uint64_t>(count_bits(m.digit));
    } else {
      // A token longer than K: K digits before a digit. A K-digit token ends
      // at a separator after K digits, and is compared with the max value.
      std::uint64_t const before = digits_before<K>(m.digit, previous_digits);
      fail |= (before & m.digit) | chunk.template above<K>(p, before & separator);
      // A token ends at each separator after a digit.
      chunk_values = static_cast<std::uint64_t>(count_bits(separator & shifted_in<1>(m.digit, previous_digits)));
    }
    if (fail != 0 || too_long) {
      whole = false;
      break;
    }
    take_lines<true>(m.line_feed, column, tail, lines);
    values += chunk_values;
    previous_digits = m.digit;
    if constexpr (counted) {
      pending = pending_after(separator, pending);
      // A P1 token in progress counts only once its separator is accepted:
      // the token path reads a token whole, and so applies the line limit
      // to its digits beyond the last value.
      if ((pbm ? values - pending : values) >= settings.wanted) {
        p += 64;
        break;
      }
    }
  }
  end_walk<counted, pbm>(data, p, end, whole, values, lines, column, pending, scan);
}

// A kernel that judges a P2 or P3 chunk's tokens whole has, for K digits,
// `judge<K, first>(p)`: the chunk's line feeds, separators and token ends
// (separators after a digit), and whether every byte is a digit or a
// separator and no token is longer than K or, with K digits, above the max
// value. `first`: the chunk starts the block, so the bytes before it count
// as separators (they are read, and their answers left out).
struct chunk_verdict {
  std::uint64_t line_feed = 0;
  std::uint64_t separator = 0;
  std::uint64_t ends = 0;
  bool accepted = false;
};

template <typename Chunk, unsigned K>
concept judges_tokens = K != 0 && requires(const Chunk& chunk, const unsigned char* p) {
  { chunk.template judge<K, true>(p) } -> std::same_as<chunk_verdict>;
};

// The walk of such a kernel: the same as scan_chunks's, without the masks
// carried from chunk to chunk; the first chunk has a body of its own.
template <typename Chunk, unsigned K, bool counted>
void scan_judged_chunks(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  ascii_scan const settings = scan;
  Chunk const chunk(settings);
  std::uint32_t column = settings.column;
  std::uint32_t tail = settings.column;
  std::uint32_t const limit = settings.line_limit;
  std::uint64_t values = 0;
  std::uint64_t lines = 0;
  std::uint64_t pending = 0;
  const unsigned char* p = data;
  const unsigned char* const end = data + size / 64U * 64U;
  bool whole = true;
  // Takes the chunk at p; true when the walk ends there.
  auto const step = [&]<bool first>() {
    prefetch_ahead(p);
    chunk_verdict const c = chunk.template judge<K, first>(p);
    if (!c.accepted || column + first_line_length(c.line_feed) > limit) {
      whole = false;
      return true;
    }
    take_lines<false>(c.line_feed, column, tail, lines);
    values += static_cast<std::uint64_t>(count_bits(c.ends));
    p += 64;
    if constexpr (counted) {
      pending = pending_after(c.separator, pending);
      return values >= settings.wanted;
    }
    return false;
  };
  if (p != end && !step.template operator()<true>()) {
    while (p != end && !step.template operator()<false>()) {
    }
  }
  end_walk<counted, false>(data, p, end, whole, values, lines, column, pending, scan);
}

// Every value takes a byte at least, so the values wanted can end the walk
// only when fewer are wanted than the block has bytes; the walk over the
// other blocks leaves out that check.
template <typename Chunk, unsigned K>
void scan_chunks(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  if constexpr (judges_tokens<Chunk, K>) {
    if (scan.wanted <= size) {
      scan_judged_chunks<Chunk, K, true>(data, size, scan);
    } else {
      scan_judged_chunks<Chunk, K, false>(data, size, scan);
    }
  } else if (scan.wanted <= size) {
    scan_chunks<Chunk, K, true>(data, size, scan);
  } else {
    scan_chunks<Chunk, K, false>(data, size, scan);
  }
}

// The kernel's entry: the walk for the format and the max value's length.
template <typename Chunk>
void scan_block(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  // The walks count on a chunk's lines after its first being within the
  // limit, and on two chunks without a line feed being over it.
  if (scan.line_limit < 64 || scan.line_limit >= 128) {
    end_walk<true, false>(data, data, data + size / 64U * 64U, false, 0, 0, scan.column, 0, scan);
    return;
  }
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

}  // namespace pnmval_internal
