// The x86-64-v2 kernel (SSSE3, SSE4.1, SSE4.2, POPCNT): the SSE2 kernel's
// ASCII code, compiled with this file's instruction set, and its block
// checks.
#if defined(__x86_64__)
#include "kernels/blocks.hpp"
#include "kernels/sse2_chunk.hpp"
#include "kernels/x86_features.hpp"

namespace pnmval_internal {

namespace {

void scan_ascii_block_x86_64_v2(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<sse2_chunk>(data, size, scan);
}

}  // namespace

// The instruction set this file is compiled for, which runs_x86_64_v2 tests.
extern constinit const std::uint32_t x86_64_v2_features = compiled_x86_features;

extern constinit const kernel x86_64_v2_kernel = {"x86-64-v2", runs_x86_64_v2, scan_ascii_block_x86_64_v2,
                                                  any_sample_above_8_sse2, any_sample_above_16_sse2};

}  // namespace pnmval_internal
#endif
