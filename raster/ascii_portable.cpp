// The portable ASCII kernel: plain C++ on bytes, for every machine. Masks are
// built bit by bit from byte indexes, never from loaded words, so the result
// is the same whatever the byte order.
#include "raster/ascii_chunks.hpp"

namespace {

struct portable_chunk {
  template <bool pbm>
  static chunk_masks classify(const unsigned char* p) {
    chunk_masks m;
    for (unsigned i = 0; i < 64; ++i) {
      unsigned const byte = p[i];
      bool const digit = pbm ? (byte == '0' || byte == '1') : (byte >= '0' && byte <= '9');
      bool const separator = byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t';
      m.digit |= std::uint64_t{digit} << i;
      m.separator |= std::uint64_t{separator} << i;
      m.line_feed |= std::uint64_t{byte == '\n'} << i;
    }
    return m;
  }

  template <unsigned K>
  static std::uint64_t greater(const unsigned char* p, const unsigned char* digits) {
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 64; ++i) {
      const unsigned char* const token = p + i - K;
      bool above = false;
      for (unsigned j = 0; j < K; ++j) {
        if (token[j] != digits[j]) {
          above = token[j] > digits[j];
          break;
        }
      }
      mask |= std::uint64_t{above} << i;
    }
    return mask;
  }
};

}  // namespace

void scan_ascii_block_portable(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<portable_chunk>(data, size, scan);
}
