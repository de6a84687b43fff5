#include "kernels/x86_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>

namespace pnmval_internal {

namespace {

// Where CPUID tells of an extension: the leaf (and subleaf 0), the register
// (0 to 3: EAX, EBX, ECX, EDX) and the bit.
struct cpuid_bit {
  x86_feature feature;
  unsigned leaf;
  unsigned reg;
  unsigned bit;
};

constexpr cpuid_bit cpuid_bits[] = {
    {x86_sse3, 1, 2, 0},
    {x86_ssse3, 1, 2, 9},
    {x86_fma, 1, 2, 12},
    {x86_cx16, 1, 2, 13},
    {x86_sse4_1, 1, 2, 19},
    {x86_sse4_2, 1, 2, 20},
    {x86_popcnt, 1, 2, 23},
    {x86_xsave, 1, 2, 26},
    {x86_avx, 1, 2, 28},
    {x86_f16c, 1, 2, 29},
    {x86_bmi, 7, 1, 3},
    {x86_avx2, 7, 1, 5},
    {x86_bmi2, 7, 1, 8},
    {x86_avx512f, 7, 1, 16},
    {x86_avx512bw, 7, 1, 30},
    {x86_avx512vl, 7, 1, 31},
    {x86_avx512vbmi, 7, 2, 1},
    {x86_lahf_sahf, 0x80000001U, 2, 0},
    {x86_lzcnt, 0x80000001U, 2, 5},
};

constexpr std::uint32_t every_feature() {
  std::uint32_t all = 0;
  for (cpuid_bit const& each : cpuid_bits) {
    all |= each.feature;
  }
  return all;
}
static_assert(every_feature() == (x86_avx512vbmi << 1U) - 1U, "every extension has its CPUID bit");

constexpr std::uint32_t avx_state_features =
    x86_avx | x86_avx2 | x86_fma | x86_f16c | x86_avx512f | x86_avx512bw | x86_avx512vl | x86_avx512vbmi;
constexpr std::uint32_t avx512_state_features = x86_avx512f | x86_avx512bw | x86_avx512vl | x86_avx512vbmi;

// Whether CPUID `leaf` (subleaf 0) has the bit in the register; false where
// the processor has no such leaf.
bool cpuid_has(unsigned leaf, unsigned reg, unsigned bit) {
  unsigned registers[4] = {};
  // The highest leaf: unsigned in GCC's cpuid.h, int in Clang's.
  if (static_cast<unsigned>(__get_cpuid_max(leaf & 0x80000000U, nullptr)) < leaf) {
    return false;
  }
  __cpuid_count(leaf, 0U, registers[0], registers[1], registers[2], registers[3]);
  return (registers[reg] & (1U << bit)) != 0;
}

// Whether the operating system saves and restores the register state whose
// XCR0 bits are `wanted` (bits 1 and 2: SSE and AVX; 5, 6 and 7 too: the
// opmask and both halves of the ZMM registers), which the processor's
// feature bits alone do not tell: CPUID 1 ECX bit 27 (OSXSAVE) says that
// XGETBV may be asked.
bool os_saves_state(unsigned wanted) {
  if (!cpuid_has(1U, 2U, 27U)) {
    return false;
  }
  unsigned low = 0;
  unsigned high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0U));
  return (low & wanted) == wanted;
}

}  // namespace

bool x86_runs(std::uint32_t features) {
  for (cpuid_bit const& each : cpuid_bits) {
    if ((features & each.feature) != 0 && !cpuid_has(each.leaf, each.reg, each.bit)) {
      return false;
    }
  }
  if ((features & avx_state_features) != 0 && !os_saves_state(0x06U)) {
    return false;
  }
  return (features & avx512_state_features) == 0 || os_saves_state(0xe6U);
}

bool runs_x86_64_v2() { return x86_runs(x86_64_v2_features); }
bool runs_avx2() { return x86_runs(avx2_features); }
bool runs_avx512() { return x86_runs(avx512_features); }

}  // namespace pnmval_internal
#endif
