// The kernels: the checker's inner loops for one instruction set each, one
// file each in kernels/, each defining one table (struct kernel) of its
// functions. The ASCII raster's fast path scans with one; the binary
// raster's block check asks one whether a block holds a sample over the
// max value. The kernel is chosen once per process (kernels/list.cpp).
//
// The ASCII kernels accept plain, well-formed stretches of a P1, P2 or P3
// raster 64 bytes at a time, or decline.
//
// A kernel never decides that a file is invalid and never words a message.
// It starts between two tokens, with the scanner's column count, and walks
// 64-byte chunks. It accepts a chunk whole only when all of these hold:
// - every byte is a digit (for P1: 0 or 1) or one of the four separators;
// - no byte takes its line past the line limit, counting the column carried
//   in (the line feed counts, and resets the column);
// - P2, P3: no token is longer than K, the number of digits of the max value,
//   and no K-digit token is above the max value (compared digit by digit);
//   shorter tokens are below it.
// A token that crosses the end of a chunk is judged in the chunk of its
// separator. At the first chunk it cannot accept the kernel stops and
// reports the first byte not yet accepted: the start of the token in progress,
// always between two tokens and never inside a comment. From there the token
// path (next_token, check_ascii_token) reads on and decides, so every verdict
// and every message comes from it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace pnmval_internal {

inline constexpr std::size_t ascii_kernel_lookback = 8;

// An ASCII kernel's input and output, for one block.
struct ascii_scan {
  // In.
  bool pbm = false;                  // P1: digits 0 and 1, one value each
  unsigned max_value = 1;            // P2, P3: 0 to 65536
  unsigned max_digit_count = 1;      // K, 1 to 5: the max value's digits
  unsigned char max_digits[8] = {};  // the max value's K digits, most significant first
  std::uint32_t line_limit = 70;
  std::uint32_t column = 0;  // bytes already on the line at the block's first byte
  std::uint64_t wanted = 0;  // values still expected: the kernel stops once it has accepted them
  // Out.
  std::size_t accepted = 0;  // bytes accepted: the token in progress is not
  std::uint64_t values = 0;  // values in the accepted bytes
  std::uint64_t lines = 0;   // line feeds in the accepted bytes
  bool whole = false;        // every whole chunk of the block was accepted
};

// One kernel: its functions, for one instruction set.
struct kernel {
  // "avx512", "avx2", "x86-64-v2", "sse2", "portable"; "none" for the token
  // path alone.
  const char* name;
  // Whether this processor (and its operating system) runs the kernel.
  bool (*runs_here)();
  // Scans the whole 64-byte chunks of `data` (`size` bytes). The block
  // starts between two tokens: no byte before `data` belongs to the token
  // at its start. The ascii_kernel_lookback bytes before `data` are
  // readable (the max value's comparison loads them, and ignores them).
  // Null for the token path alone, which has no fast path.
  void (*scan_ascii_block)(const unsigned char* data, std::size_t size, ascii_scan& scan);
  // Whether one of the first `count` one-byte samples at `block` is above
  // `max_value` (0 to 254).
  bool (*any_sample_above_8)(const unsigned char* block, std::size_t count, unsigned max_value);
  // Whether one of the first `count` two-byte samples (most significant
  // byte first) at `block` is above `max_value` (256 to 65534).
  bool (*any_sample_above_16)(const unsigned char* block, std::size_t count, unsigned max_value);
};

// Every kernel, the best first, for the tests, the bench and the fuzzer,
// which go through those the machine runs. The token path alone is not
// among them.
std::span<const kernel* const> every_kernel();
// The token path alone: no fast path, the portable block checks.
extern const kernel token_path_kernel;
// The first kernel of every_kernel() that this machine runs: on x86-64 the
// baseline SSE2 kernel always does, elsewhere the portable one.
const kernel& best_kernel();
// The kernel of that name (every kernel's, and "none"), or none (nullptr).
const kernel* kernel_named(const char* name);

// The kernel that every check of this process uses: best_kernel(), found
// once, until use_kernel. Read once per raster, or per block.
const kernel& kernel_in_use();
// The one way to force a kernel: every check of this process uses `chosen`
// from now on, when this machine runs it (false, and no change, when not).
// For the tests, the bench (bench/forced_check.cpp: pnmval01 with a kernel
// named) and the fuzz targets, which compare the kernels; the programs never
// call it.
bool use_kernel(const kernel& chosen);

// Sample `index` of `block`: one byte, or two with the most significant
// first. A two-byte sample is loaded as a native 16-bit word and, on a
// little-endian machine, has its bytes swapped: a form that both compilers
// vectorise without unpacking bytes.
template <typename Sample>
Sample sample_at(const unsigned char* block, std::size_t index) {
  if constexpr (sizeof(Sample) == 1) {
    return block[index];
  } else {
    Sample sample = 0;
    std::memcpy(&sample, block + 2 * index, sizeof sample);
    if constexpr (std::endian::native == std::endian::little) {
      sample = static_cast<Sample>(sample << 8U | sample >> 8U);
    }
    return sample;
  }
}

}  // namespace pnmval_internal
