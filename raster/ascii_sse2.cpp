// The SSE2 ASCII kernel, for every x86-64 machine.
#if defined(__x86_64__)
#include "raster/ascii_sse2.hpp"

void scan_ascii_block_sse2(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<sse2_chunk>(data, size, scan);
}
#endif
