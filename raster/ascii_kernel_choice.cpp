// The ASCII kernel this machine runs, found once per thread from the
// processor's features, and the kernels' names.

#include <cstring>

#include "raster/ascii_kernel.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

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

// Whether the operating system saves and restores the whole AVX-512 state
// (XCR0: the SSE, AVX, opmask and both halves of the ZMM registers' state),
// which the processor's feature bits alone do not tell: CPUID 1 ECX bit 27
// (OSXSAVE) says that XGETBV may be asked.
bool os_saves_zmm_state() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1U, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1U << 27U)) == 0) {
    return false;
  }
  unsigned low = 0;
  unsigned high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0U));
  unsigned const wanted = 0xe6U;  // bits 1, 2, 5, 6, 7
  return (low & wanted) == wanted;
}

bool runs_x86_64_v2() {
  return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("popcnt");
}

bool runs_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt") && cpu_has_lzcnt();
}

bool runs_avx512() {
  return runs_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") && os_saves_zmm_state();
}
#endif

ascii_kernel detect_best_kernel() {
#if defined(PNMVAL_FORCE_ASCII_KERNEL)
  // A bench build (PNMVAL_BENCH_ASCII_KERNEL): avx2, x86_64_v2, sse2,
  // portable or none, where the machine runs it.
  if (ascii_kernel_runs_here(ascii_kernel::PNMVAL_FORCE_ASCII_KERNEL)) {
    return ascii_kernel::PNMVAL_FORCE_ASCII_KERNEL;
  }
#endif
  // The first of the kernels, best first, that runs here: on x86-64 the
  // baseline SSE2 kernel always does, elsewhere the portable one.
  for (ascii_kernel const kernel : every_ascii_kernel) {
    if (ascii_kernel_runs_here(kernel)) {
      return kernel;
    }
  }
  return ascii_kernel::portable;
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
    case ascii_kernel::avx512:
#if defined(__x86_64__)
      // Each is preferred to the ones before it only where it runs.
      __builtin_cpu_init();
      switch (kernel) {
        case ascii_kernel::x86_64_v2:
          return runs_x86_64_v2();
        case ascii_kernel::avx2:
          return runs_avx2();
        case ascii_kernel::avx512:
          return runs_avx512();
        default:
          return true;
      }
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
    case ascii_kernel::avx512:
      return "avx512";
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

const ascii_kernel* ascii_kernel_named(const char* name) {
  static constexpr ascii_kernel token_path_alone = ascii_kernel::none;
  if (std::strcmp(name, ascii_kernel_name(token_path_alone)) == 0) {
    return &token_path_alone;
  }
  for (ascii_kernel const& kernel : every_ascii_kernel) {
    if (std::strcmp(name, ascii_kernel_name(kernel)) == 0) {
      return &kernel;
    }
  }
  return nullptr;
}
