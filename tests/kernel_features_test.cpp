// The kernels' run-time tests of the x86-64 instruction set extensions
// (kernels/x86_features.cpp, which reads CPUID bit by bit) against the
// compiler's own __builtin_cpu_supports, for each extension that both
// compilers name: a wrong leaf, register or bit answers otherwise on a
// machine that has the extension, or on one that lacks it.
#include <gtest/gtest.h>

#include "kernels/kernel.hpp"
#include "kernels/x86_features.hpp"

using namespace pnmval_internal;

namespace {

#if defined(__x86_64__)
struct extension {
  const char* name;
  x86_feature feature;
  bool (*compiler_says)();
};

#define PNMVAL_EXTENSION(feature, name)                             \
  {                                                                 \
    name, feature, [] { return __builtin_cpu_supports(name) != 0; } \
  }

const extension extensions[] = {
    PNMVAL_EXTENSION(x86_sse3, "sse3"),         PNMVAL_EXTENSION(x86_ssse3, "ssse3"),
    PNMVAL_EXTENSION(x86_sse4_1, "sse4.1"),     PNMVAL_EXTENSION(x86_sse4_2, "sse4.2"),
    PNMVAL_EXTENSION(x86_popcnt, "popcnt"),     PNMVAL_EXTENSION(x86_avx, "avx"),
    PNMVAL_EXTENSION(x86_avx2, "avx2"),         PNMVAL_EXTENSION(x86_fma, "fma"),
    PNMVAL_EXTENSION(x86_bmi, "bmi"),           PNMVAL_EXTENSION(x86_bmi2, "bmi2"),
    PNMVAL_EXTENSION(x86_avx512f, "avx512f"),   PNMVAL_EXTENSION(x86_avx512bw, "avx512bw"),
    PNMVAL_EXTENSION(x86_avx512vl, "avx512vl"), PNMVAL_EXTENSION(x86_avx512vbmi, "avx512vbmi"),
};

TEST(KernelFeatures, EachExtensionAsTheCompilerSees) {
  __builtin_cpu_init();
  for (extension const& each : extensions) {
    EXPECT_EQ(x86_runs(each.feature), each.compiler_says()) << each.name;
  }
}

// Each kernel's set is the one its flags give, and holds what its code
// needs: the ASCII walk's popcount, the AVX2 kernel's table lookups.
TEST(KernelFeatures, EachKernelsSetFromItsFlags) {
  EXPECT_EQ(x86_64_v2_features & (x86_ssse3 | x86_sse4_2 | x86_popcnt), x86_ssse3 | x86_sse4_2 | x86_popcnt);
  EXPECT_EQ(x86_64_v2_features & x86_avx, 0U);
  EXPECT_EQ(avx2_features & (x86_avx2 | x86_bmi | x86_bmi2 | x86_lzcnt | x86_popcnt),
            x86_avx2 | x86_bmi | x86_bmi2 | x86_lzcnt | x86_popcnt);
  EXPECT_EQ(avx2_features & x86_avx512f, 0U);
  EXPECT_EQ(avx512_features & avx2_features, avx2_features);
  EXPECT_NE(avx512_features & x86_avx512vbmi, 0U);
  // This file is built for the baseline.
  EXPECT_EQ(compiled_x86_features, 0U);
  EXPECT_EQ(kernel_named("avx2")->runs_here(), x86_runs(avx2_features));
}
#endif

}  // namespace
