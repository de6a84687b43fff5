#include "kernels/x86_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>

#include <atomic>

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

// The registers of CPUID leaves 1, 7 and 0x80000001 (subleaf 0), zero
// where the processor has no such leaf.
struct cpuid_leaves {
  unsigned registers[3][4] = {};

  cpuid_leaves() {
    unsigned const leaves[3] = {1U, 7U, 0x80000001U};
    for (unsigned i = 0; i < 3; ++i) {
      // The highest leaf: unsigned in GCC's cpuid.h, int in Clang's.
      if (static_cast<unsigned>(__get_cpuid_max(leaves[i] & 0x80000000U, nullptr)) >= leaves[i]) {
        __cpuid_count(leaves[i], 0U, registers[i][0], registers[i][1], registers[i][2], registers[i][3]);
      }
    }
  }

  bool has(unsigned leaf, unsigned reg, unsigned bit) const {
    unsigned const index = leaf == 1U ? 0U : leaf == 7U ? 1U : 2U;
    return (registers[index][reg] & (1U << bit)) != 0;
  }
};

// Whether the operating system saves and restores the register state whose
// XCR0 bits are `wanted` (bits 1 and 2: SSE and AVX; 5, 6 and 7 too: the
// opmask and both halves of the ZMM registers), which the processor's
// feature bits alone do not tell: CPUID 1 ECX bit 27 (OSXSAVE) says that
// XGETBV may be asked.
bool os_saves_state(const cpuid_leaves& cpu, unsigned wanted) {
  if (!cpu.has(1U, 2U, 27U)) {
    return false;
  }
  unsigned low = 0;
  unsigned high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0U));
  return (low & wanted) == wanted;
}

// Every extension this machine runs, as x86_runs tells them.
std::uint32_t machine_features() {
  cpuid_leaves const cpu;
  std::uint32_t features = 0;
  for (cpuid_bit const& each : cpuid_bits) {
    if (cpu.has(each.leaf, each.reg, each.bit)) {
      features |= each.feature;
    }
  }
  if (!os_saves_state(cpu, 0x06U)) {
    features &= ~avx_state_features;
  }
  if (!os_saves_state(cpu, 0xe6U)) {
    features &= ~avx512_state_features;
  }
  return features;
}

// machine_features once per process, with this bit set once known: a CPUID
// costs microseconds in a virtual machine (a trap to the hypervisor), and
// every check asks for its kernel. No function-local static, whose guard
// would bring in the C++ runtime library; two threads that find it unknown
// both find the same answer.
constexpr std::uint32_t features_known = 1U << 31U;
static_assert((every_feature() & features_known) == 0);
std::atomic<std::uint32_t> known_features{0};

}  // namespace

bool x86_runs(std::uint32_t features) {
  std::uint32_t machine = known_features.load(std::memory_order_relaxed);
  if ((machine & features_known) == 0) {
    machine = machine_features() | features_known;
    known_features.store(machine, std::memory_order_relaxed);
  }
  return (machine & features) == features;
}

bool runs_x86_64_v2() { return x86_runs(x86_64_v2_features); }
bool runs_avx2() { return x86_runs(avx2_features); }
bool runs_avx512() { return x86_runs(avx512_features); }
}  // namespace pnmval_internal
#endif
