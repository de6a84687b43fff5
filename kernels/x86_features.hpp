// Whether this x86-64 processor, and its operating system, run a kernel's
// instruction set: the tests that the kernels' tables name. Defined in
// kernels/x86_features.cpp, compiled for the x86-64 baseline, so that no
// test runs an instruction it tests for.
#pragma once

namespace pnmval_internal {

#if defined(__x86_64__)
// SSSE3, SSE4.1, SSE4.2, POPCNT.
bool runs_x86_64_v2();
// AVX2 with BMI1, BMI2, LZCNT, POPCNT.
bool runs_avx2();
// That, and AVX-512 F, BW, VL and VBMI, with the whole AVX-512 state saved
// by the operating system.
bool runs_avx512();
#endif

}  // namespace pnmval_internal
