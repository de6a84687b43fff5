// The x86-64 instruction set extensions that a kernel's code may use, and
// whether this processor, with its operating system, runs them.
//
// Each kernel's instruction set is written once, as the compiler flags of
// its file (cmake/pnmval_add_build.cmake). The compiler announces what the
// flags allow with its predefined macros; compiled_x86_features reads them
// in the file that includes this header, and each kernel's file exports
// that set (x86_64_v2_features, avx2_features, avx512_features). The tests
// that the kernels' tables name (runs_*) ask x86_runs about exactly that
// set; they are defined in kernels/x86_features.cpp, compiled for the
// x86-64 baseline, so that no test runs an instruction it tests for.
#pragma once

#include <cstdint>

namespace pnmval_internal {

#if defined(__x86_64__)
// One bit an extension, each above the x86-64 baseline (SSE2).
enum x86_feature : std::uint32_t {
  x86_sse3 = 1U << 0U,
  x86_ssse3 = 1U << 1U,
  x86_sse4_1 = 1U << 2U,
  x86_sse4_2 = 1U << 3U,  // CRC32 with it
  x86_popcnt = 1U << 4U,
  x86_cx16 = 1U << 5U,
  x86_lahf_sahf = 1U << 6U,
  x86_xsave = 1U << 7U,
  x86_avx = 1U << 8U,
  x86_avx2 = 1U << 9U,
  x86_fma = 1U << 10U,
  x86_f16c = 1U << 11U,
  x86_bmi = 1U << 12U,
  x86_bmi2 = 1U << 13U,
  x86_lzcnt = 1U << 14U,
  x86_avx512f = 1U << 15U,
  x86_avx512bw = 1U << 16U,
  x86_avx512vl = 1U << 17U,
  x86_avx512vbmi = 1U << 18U,
};

// An extension the flags may allow that the bits above do not name would
// go untested: the build stops instead.
#if defined(__AVX512DQ__) || defined(__AVX512CD__) || defined(__AVX512VBMI2__) || defined(__AVX512BITALG__) ||       \
    defined(__AVX512VNNI__) || defined(__AVX512IFMA__) || defined(__AVX512VPOPCNTDQ__) || defined(__AVX512BF16__) || \
    defined(__AVX512FP16__) || defined(__MOVBE__) || defined(__PCLMUL__) || defined(__AES__) || defined(__SHA__) ||  \
    defined(__GFNI__) || defined(__VAES__) || defined(__VPCLMULQDQ__) || defined(__ADX__) || defined(__RDRND__) ||   \
    defined(__RDSEED__) || defined(__XSAVEOPT__) || defined(__XSAVEC__) || defined(__XSAVES__) ||                    \
    defined(__SSE4A__) || defined(__FMA4__) || defined(__XOP__) || defined(__TBM__) || defined(__AVXVNNI__) ||       \
    defined(__PRFCHW__) || defined(__MWAITX__) || defined(__CLFLUSHOPT__) || defined(__CLWB__)
#error "a kernel's flags allow an instruction set extension that x86_runs does not test"
#endif

// What the flags of the file that includes this header allow (internal
// linkage: each file has its own).
constexpr std::uint32_t compiled_x86_features = 0U
#if defined(__SSE3__)
                                                | x86_sse3
#endif
#if defined(__SSSE3__)
                                                | x86_ssse3
#endif
#if defined(__SSE4_1__)
                                                | x86_sse4_1
#endif
#if defined(__SSE4_2__) || defined(__CRC32__)
                                                | x86_sse4_2
#endif
#if defined(__POPCNT__)
                                                | x86_popcnt
#endif
#if defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
                                                | x86_cx16
#endif
#if defined(__LAHF_SAHF__)
                                                | x86_lahf_sahf
#endif
#if defined(__XSAVE__)
                                                | x86_xsave
#endif
#if defined(__AVX__)
                                                | x86_avx
#endif
#if defined(__AVX2__)
                                                | x86_avx2
#endif
#if defined(__FMA__)
                                                | x86_fma
#endif
#if defined(__F16C__)
                                                | x86_f16c
#endif
#if defined(__BMI__)
                                                | x86_bmi
#endif
#if defined(__BMI2__)
                                                | x86_bmi2
#endif
#if defined(__LZCNT__)
                                                | x86_lzcnt
#endif
#if defined(__AVX512F__)
                                                | x86_avx512f
#endif
#if defined(__AVX512BW__)
                                                | x86_avx512bw
#endif
#if defined(__AVX512VL__)
                                                | x86_avx512vl
#endif
#if defined(__AVX512VBMI__)
                                                | x86_avx512vbmi
#endif
    ;

// Whether this processor has every extension in `features` and the
// operating system saves the registers they use (the YMM state for AVX, the
// whole AVX-512 state for AVX-512).
bool x86_runs(std::uint32_t features);

// The sets the kernels' files were compiled for, each defined in its file.
extern const std::uint32_t x86_64_v2_features;
extern const std::uint32_t avx2_features;
extern const std::uint32_t avx512_features;

// x86_runs of each.
bool runs_x86_64_v2();
bool runs_avx2();
bool runs_avx512();
#endif

}  // namespace pnmval_internal
