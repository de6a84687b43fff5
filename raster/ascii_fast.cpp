// The fast path's choice of kernel and its block reads.
//
// Only a regular file takes the fast path: a block read on a pipe, a FIFO or
// a terminal would wait for bytes the raster may not need (a writer that
// keeps a pipe open after the raster must not hold the check up), and moving
// back to the first byte not accepted takes a seekable file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "builds/build_properties.hpp"
#include "raster/ascii_kernel.hpp"
#include "raster/raster.hpp"
#include "scanner/scanner.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#if !defined(PNMVAL_PORTABLE_ASCII_KERNEL)
#define PNMVAL_PORTABLE_ASCII_KERNEL 0
#endif

namespace {

static_assert(ascii_block_offset >= 64 && ascii_block_offset % 64 == 0, "a kernel reads up to 5 bytes before a chunk");
static_assert(ascii_block_size % 64 == 0 && ascii_block_offset + ascii_block_size <= binary_block_size);

#if defined(__x86_64__)
// LZCNT (AMD's ABM bit, which Intel shares): CPUID 0x80000001, ECX bit 5.
// Neither compiler's __builtin_cpu_supports names it in both versions used.
bool cpu_has_lzcnt() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  return __get_cpuid(0x80000001U, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1U << 5U)) != 0;
}
#endif

ascii_kernel detect_best_kernel() {
  if constexpr (PNMVAL_PORTABLE_ASCII_KERNEL != 0) {
    return ascii_kernel::portable;
  }
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("popcnt") && cpu_has_lzcnt()) {
    return ascii_kernel::avx2;
  }
  if (__builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
      __builtin_cpu_supports("popcnt")) {
    return ascii_kernel::x86_64_v2;
  }
  return ascii_kernel::sse2;
#else
  return ascii_kernel::portable;
#endif
}

// -1 until this thread's first ASCII raster, or until a test sets it.
thread_local constinit int kernel_in_use = -1;

}  // namespace

ascii_kernel best_ascii_kernel() {
  static ascii_kernel const best = detect_best_kernel();
  return best;
}

bool ascii_kernel_runs_here(ascii_kernel kernel) {
  switch (kernel) {
    case ascii_kernel::none:
    case ascii_kernel::portable:
      return true;
    case ascii_kernel::sse2:
    case ascii_kernel::x86_64_v2:
    case ascii_kernel::avx2:
#if defined(__x86_64__)
      // Each is preferred to the ones before it only where it runs.
      __builtin_cpu_init();
      if (kernel == ascii_kernel::sse2) {
        return true;
      }
      if (kernel == ascii_kernel::x86_64_v2) {
        return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3") &&
               __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
      }
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt") && cpu_has_lzcnt();
#else
      return false;
#endif
  }
  return false;
}

const char* ascii_kernel_name(ascii_kernel kernel) {
  switch (kernel) {
    case ascii_kernel::none:
      return "none";
    case ascii_kernel::portable:
      return "portable";
    case ascii_kernel::sse2:
      return "sse2";
    case ascii_kernel::x86_64_v2:
      return "x86-64-v2";
    case ascii_kernel::avx2:
      return "avx2";
  }
  return "none";
}

void use_ascii_kernel(ascii_kernel kernel) { kernel_in_use = static_cast<int>(kernel); }

ascii_kernel ascii_kernel_in_use() {
  if (kernel_in_use < 0) {
    kernel_in_use = static_cast<int>(best_ascii_kernel());
  }
  return static_cast<ascii_kernel>(kernel_in_use);
}

bool ascii_fast_path_applies(std::FILE* stream) {
  if (ascii_kernel_in_use() == ascii_kernel::none) {
    return false;
  }
  int const descriptor = fileno(stream);
  struct stat status {};
  return descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

std::uint64_t accept_ascii_blocks(std::FILE* stream, int format, int max_value, std::uint64_t wanted) {
  ascii_kernel const kernel = ascii_kernel_in_use();
  ascii_scan scan;
  scan.pbm = format == 1;
  scan.line_limit = line_limit;
  // The max value's digits, most significant first (0 has the one digit 0).
  unsigned digit_count = 0;
  unsigned char reversed[8] = {};
  for (auto rest = static_cast<unsigned>(max_value); digit_count == 0 || rest != 0; rest /= 10U) {
    reversed[digit_count++] = static_cast<unsigned char>('0' + rest % 10U);
  }
  scan.max_digit_count = digit_count;
  for (unsigned i = 0; i < digit_count; ++i) {
    scan.max_digits[i] = reversed[digit_count - 1 - i];
  }

  // Spaces before the data: the block starts between two tokens.
  unsigned char* const data = raster_block + ascii_block_offset;
  std::memset(raster_block, ' ', ascii_block_offset);
  off_t position = ftello(stream);
  if (position < 0) {
    return 0;
  }
  std::uint64_t accepted_values = 0;
  for (;;) {
    std::size_t const got = std::fread(data, 1, ascii_block_size, stream);
    scan.column = character_count_in_line;
    scan.wanted = wanted - accepted_values;
    switch (kernel) {
#if defined(__x86_64__)
      // Defined only on x86-64 (raster/ascii_avx2.cpp and the others).
      case ascii_kernel::avx2:
        scan_ascii_block_avx2(data, got, scan);
        break;
      case ascii_kernel::x86_64_v2:
        scan_ascii_block_x86_64_v2(data, got, scan);
        break;
      case ascii_kernel::sse2:
        scan_ascii_block_sse2(data, got, scan);
        break;
#endif
      default:
        scan_ascii_block_portable(data, got, scan);
        break;
    }
    accepted_values += scan.values;
    if (accepted_values >= wanted) {
      // The raster is complete; nothing after it is looked at.
      return accepted_values;
    }
    line_number += scan.lines;
    character_count_in_line = scan.column;
    position += static_cast<off_t>(scan.accepted);
    // The next block, or the token path, starts at the first byte not
    // accepted: the token in progress is read again.
    if (fseeko(stream, position, SEEK_SET) != 0 || !scan.whole || got < ascii_block_size) {
      return accepted_values;
    }
  }
}
