#include "kernels/x86_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>

namespace pnmval_internal {

namespace {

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

}  // namespace

bool runs_x86_64_v2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("popcnt");
}

bool runs_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt") && cpu_has_lzcnt();
}

bool runs_avx512() {
  return runs_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") && os_saves_zmm_state();
}

}  // namespace pnmval_internal
#endif
