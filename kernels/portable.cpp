// The portable ASCII kernel: plain C++, for every machine. Eight bytes at a
// time in a 64-bit word (SWAR): the word is assembled from bytes by index,
// byte k in bits 8k to 8k + 7, so the masks are the same whatever the
// machine's byte order. Each test leaves its answer in the high bit of every
// byte, and the high bits of a word gather into 8 bits of the chunk mask.
#include <bit>
#include <cstring>

#include "kernels/ascii_chunks.hpp"
#include "kernels/blocks.hpp"

namespace pnmval_internal {

namespace {

constexpr std::uint64_t every_byte(unsigned char byte) { return 0x0101010101010101U * byte; }

constexpr std::uint64_t high_bits = every_byte(0x80);
constexpr std::uint64_t low_bits = every_byte(0x7f);

// Byte k of the chunk in bits 8k to 8k + 7: one load, and on a big-endian
// machine a byte swap.
std::uint64_t word_at(const unsigned char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// The high bit of each byte that is 0, exactly: no carry crosses a byte.
std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & low_bits) + low_bits) | x | low_bits); }

std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) { return zero_bytes(word ^ every_byte(byte)); }

// The high bits of the eight bytes as bits 0 to 7.
std::uint64_t gather(std::uint64_t flags) { return ((flags >> 7U) * 0x0102040810204080U) >> 56U; }

struct portable_chunk {
  unsigned max_value;

  explicit portable_chunk(const ascii_scan& scan) : max_value(scan.max_value) {}

  template <bool pbm>
  chunk_masks classify(const unsigned char* p) const {
    chunk_masks m;
    std::uint64_t valid = ~std::uint64_t{0};
    for (unsigned q = 0; q < 8; ++q) {
      std::uint64_t const word = word_at(p + 8 * q);
      std::uint64_t digit = 0;
      if constexpr (pbm) {
        // 0x30 and 0x31 alone, once the lowest bit is cleared, are 0x30.
        digit = zero_bytes((word & every_byte(0xfe)) ^ every_byte('0'));
      } else {
        // High nibble 3, and low nibble below 10: adding 6 to it carries into
        // bit 4 exactly when it is 10 or more.
        std::uint64_t const low_nibble = word & every_byte(0x0f);
        digit =
            zero_bytes((word & every_byte(0xf0)) ^ every_byte('0')) & ~((low_nibble + every_byte(6)) << 3U) & high_bits;
      }
      std::uint64_t const line_feed = bytes_equal(word, '\n');
      std::uint64_t const separator =
          line_feed | bytes_equal(word, ' ') | bytes_equal(word, '\r') | bytes_equal(word, '\t');
      valid &= (digit | separator) | low_bits;
      m.digit |= gather(digit) << (8U * q);
      m.line_feed |= gather(line_feed) << (8U * q);
    }
    m.invalid = ~valid;
    return m;
  }

  // The few K-digit tokens of a chunk, one by one, by their value.
  template <unsigned K>
  std::uint64_t above(const unsigned char* p, std::uint64_t ends) const {
    std::uint64_t any = 0;
    for (; ends != 0; ends &= ends - 1) {
      const unsigned char* const token = p + std::countr_zero(ends) - K;
      unsigned value = 0;
      for (unsigned j = 0; j < K; ++j) {
        value = value * 10U + (token[j] - unsigned{'0'});
      }
      any |= static_cast<std::uint64_t>(value > max_value);
    }
    return any;
  }
};

void scan_ascii_block_portable(const unsigned char* data, std::size_t size, ascii_scan& scan) {
  scan_block<portable_chunk>(data, size, scan);
}

// The largest of the first `count` samples of `block`. Four running maxima,
// one per quarter of the samples, make four independent chains of vector
// instructions: with one, GCC's loop waits on each step of the one before.
// A loop that the compilers vectorise (at -O3, which this file is compiled
// with) for the machine's baseline.
template <typename Sample>
unsigned largest_sample(const unsigned char* block, std::size_t count) {
  std::size_t const quarter = count / 4;
  Sample largest[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < quarter; ++i) {
    for (std::size_t part = 0; part < 4; ++part) {
      Sample const sample = sample_at<Sample>(block, part * quarter + i);
      largest[part] = sample > largest[part] ? sample : largest[part];
    }
  }
  for (std::size_t i = 4 * quarter; i < count; ++i) {
    Sample const sample = sample_at<Sample>(block, i);
    largest[0] = sample > largest[0] ? sample : largest[0];
  }
  unsigned result = 0;
  for (Sample const part_largest : largest) {
    result = part_largest > result ? part_largest : result;
  }
  return result;
}

bool always() { return true; }

}  // namespace

bool any_sample_above_8_portable(const unsigned char* block, std::size_t count, unsigned max_value) {
  return largest_sample<unsigned char>(block, count) > max_value;
}

bool any_sample_above_16_portable(const unsigned char* block, std::size_t count, unsigned max_value) {
  return largest_sample<std::uint16_t>(block, count) > max_value;
}

extern constinit const kernel portable_kernel = {"portable", always, scan_ascii_block_portable,
                                                 any_sample_above_8_portable, any_sample_above_16_portable};

}  // namespace pnmval_internal
