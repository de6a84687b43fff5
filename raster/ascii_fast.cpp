// The fast path's choice of kernel and its block reads.
//
// Only a regular file takes the fast path: a block read on a pipe, a FIFO or
// a terminal would wait for bytes the raster may not need (a writer that
// keeps a pipe open after the raster must not hold the check up), and moving
// back to the first byte not accepted takes a seekable file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "builds/build_properties.hpp"
#include "raster/ascii_kernel.hpp"
#include "raster/raster.hpp"
#include "scanner/scanner.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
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
#if defined(PNMVAL_FORCE_ASCII_KERNEL)
  // A bench build (PNMVAL_BENCH_ASCII_KERNEL): x86_64_v2, sse2, portable or
  // none, where the machine runs it.
  if (ascii_kernel_runs_here(ascii_kernel::PNMVAL_FORCE_ASCII_KERNEL)) {
    return ascii_kernel::PNMVAL_FORCE_ASCII_KERNEL;
  }
#endif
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

// A few CPUID instructions, once per thread (ascii_kernel_in_use keeps the
// answer): no function-local static, whose guard would bring in the C++
// runtime library, and with it a megabyte of start-up.
ascii_kernel best_ascii_kernel() { return detect_best_kernel(); }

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
  scan.max_value = static_cast<unsigned>(max_value);
  scan.max_digit_count = digit_count;
  for (unsigned i = 0; i < digit_count; ++i) {
    scan.max_digits[i] = reversed[digit_count - 1 - i];
  }

  // Spaces before the data: the block starts between two tokens.
  unsigned char* const data = raster_block + ascii_block_offset;
  std::memset(raster_block, ' ', ascii_block_offset);
  // The blocks are read from the descriptor at the stream's position, past
  // the stream's own buffer; the stream is moved to the first byte not
  // accepted only when the token path is to read on.
  int const descriptor = fileno(stream);
  off_t position = ftello(stream);
  if (position < 0) {
    return 0;
  }
  std::uint64_t accepted_values = 0;
  for (;;) {
    ssize_t const read_count = pread(descriptor, data, ascii_block_size, position);
    // A read error is taken as the end of the file: the token path meets it
    // again and decides.
    std::size_t const got = read_count > 0 ? static_cast<std::size_t>(read_count) : 0;
    scan.column = character_count_in_line;
    scan.wanted = wanted - accepted_values;
    switch (kernel) {
#if defined(__x86_64__)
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
    if (!scan.whole || got < ascii_block_size) {
      // On a regular file a seek to a byte already read does not fail; if
      // it ever did, the stream would read on from where it stood, ahead
      // of the counters, so the end of the file stands in for it.
      if (fseeko(stream, position, SEEK_SET) != 0) {
        std::fseek(stream, 0, SEEK_END);
      }
      return accepted_values;
    }
  }
}
