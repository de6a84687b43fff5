// The fast path of the ASCII raster: kernels that accept plain, well-formed
// stretches of a P1, P2 or P3 raster 64 bytes at a time, or decline.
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

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t ascii_kernel_lookback = 8;

// The kernels, in order of preference on an x86-64 machine. `none` is the
// token path alone.
enum class ascii_kernel { none, portable, sse2, x86_64_v2, avx2, avx512 };
// Every kernel, the best first, for the tests, the bench and the fuzzer,
// which go through those the machine runs.
inline constexpr ascii_kernel every_ascii_kernel[] = {ascii_kernel::avx512, ascii_kernel::avx2, ascii_kernel::x86_64_v2,
                                                      ascii_kernel::sse2, ascii_kernel::portable};

// A kernel's input and output, for one block.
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

// Each kernel scans the whole 64-byte chunks of `data` (`size` bytes). The
// block starts between two tokens: no byte before `data` belongs to the
// token at its start. The ascii_kernel_lookback bytes before `data` are
// readable (the max value's comparison loads them, and ignores them).
void scan_ascii_block_portable(const unsigned char* data, std::size_t size, ascii_scan& scan);
void scan_ascii_block_sse2(const unsigned char* data, std::size_t size, ascii_scan& scan);
void scan_ascii_block_x86_64_v2(const unsigned char* data, std::size_t size, ascii_scan& scan);
void scan_ascii_block_avx2(const unsigned char* data, std::size_t size, ascii_scan& scan);
void scan_ascii_block_avx512(const unsigned char* data, std::size_t size, ascii_scan& scan);

// The kernel this machine runs best, found once from the processor's
// features: the portable one on a machine other than x86-64; in a bench
// build configured with PNMVAL_BENCH_ASCII_KERNEL, the one it names.
ascii_kernel best_ascii_kernel();
// Whether `kernel` can run on this machine.
bool ascii_kernel_runs_here(ascii_kernel kernel);
// "avx512", "avx2", "x86-64-v2", "sse2", "portable", "none".
const char* ascii_kernel_name(ascii_kernel kernel);
// The kernel of that name, or none (nullptr) for no kernel named so; "none"
// names the token path alone.
const ascii_kernel* ascii_kernel_named(const char* name);
// The kernel the ASCII rasters of this thread's checks use from now on
// (best_ascii_kernel() until set). For the tests and the bench's probe,
// which compare the kernels; the programs never call it.
void use_ascii_kernel(ascii_kernel kernel);
ascii_kernel ascii_kernel_in_use();
