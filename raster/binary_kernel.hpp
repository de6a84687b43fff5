// The binary raster's check of a block against the max value, by vector
// code: whether any sample of the block is above it. Each kernel only
// answers yes or no; the checker then walks a block that holds one to find
// the first.
//
// Included by the kernels' own files, each compiled with its own instruction
// set, and by raster/binary.cpp, which picks one by the ASCII kernel in use
// (ascii_kernel_in_use): AVX2 under the AVX2 and AVX-512 kernels, SSE2 under
// the x86-64-v2 and SSE2 kernels, the checker's portable loop elsewhere.
#pragma once

#include <cstddef>

// The first `count` one-byte samples at `block`, against `max_value`
// (0 to 254).
bool any_sample_above_8_sse2(const unsigned char* block, std::size_t count, unsigned max_value);
bool any_sample_above_8_avx2(const unsigned char* block, std::size_t count, unsigned max_value);
// The first `count` two-byte samples (most significant byte first) at
// `block`, against `max_value` (256 to 65534).
bool any_sample_above_16_sse2(const unsigned char* block, std::size_t count, unsigned max_value);
bool any_sample_above_16_avx2(const unsigned char* block, std::size_t count, unsigned max_value);
