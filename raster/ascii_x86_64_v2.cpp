// The x86-64-v2 ASCII kernel (SSSE3, SSE4.1, SSE4.2, POPCNT): the SSE2 code,
// compiled with this file's instruction set.
#if defined(__x86_64__)
#include "raster/ascii_sse2.hpp"

void scan_ascii_block_x86_64_v2(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<sse2_chunk>(data, size, scan);
}
#endif
