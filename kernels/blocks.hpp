// The binary raster's block checks that more than one kernel's table names
// (kernels/kernel.hpp says what each answers): the portable ones, which the
// token path alone uses too; the SSE2 ones, also the x86-64-v2 kernel's; the
// AVX2 ones, also the AVX-512 kernel's.
#pragma once

#include <cstddef>

namespace pnmval_internal {

bool any_sample_above_8_portable(const unsigned char* block, std::size_t count, unsigned max_value);
bool any_sample_above_16_portable(const unsigned char* block, std::size_t count, unsigned max_value);

#if defined(__x86_64__)
bool any_sample_above_8_sse2(const unsigned char* block, std::size_t count, unsigned max_value);
bool any_sample_above_16_sse2(const unsigned char* block, std::size_t count, unsigned max_value);
bool any_sample_above_8_avx2(const unsigned char* block, std::size_t count, unsigned max_value);
bool any_sample_above_16_avx2(const unsigned char* block, std::size_t count, unsigned max_value);
#endif

}  // namespace pnmval_internal
