// The binary rasters' values into a decoding check's memory
// (core/decode_output.hpp): one-byte samples copied, two-byte samples put in
// the machine's byte order, P4's bits spread to a byte per pixel. Plain
// loops over a row at a time, which the compiler vectorises (this file is
// compiled at -O3, as the portable kernel is); each gives exactly the
// values that the plain rasters' token path gives for the same image.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/decode_output.hpp"

namespace {

// Two-byte samples, most significant byte first, as native 16-bit words.
void swap_samples(unsigned char* out, const unsigned char* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t sample = 0;
    std::memcpy(&sample, in + 2 * i, sizeof sample);
    if constexpr (std::endian::native == std::endian::little) {
      sample = static_cast<std::uint16_t>(sample << 8U | sample >> 8U);
    }
    std::memcpy(out + 2 * i, &sample, sizeof sample);
  }
}

// The same as native 32-bit words (the max value 65536).
void widen_samples(unsigned char* out, const unsigned char* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t const sample = static_cast<std::uint32_t>(in[2 * i]) << 8U | in[2 * i + 1];
    std::memcpy(out + 4 * i, &sample, sizeof sample);
  }
}

// Each byte's eight pixels, the most significant bit first, 1 for a set
// bit: byte k of an entry is pixel k, whatever the machine's byte order.
constexpr std::array<std::array<unsigned char, 8>, 256> make_spread() {
  std::array<std::array<unsigned char, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      table[byte][bit] = static_cast<unsigned char>((byte >> (7U - bit)) & 1U);
    }
  }
  return table;
}
constexpr auto spread = make_spread();

constexpr std::uint64_t ones = 0x0101010101010101U;

// The eight pixels of `byte` as the output shows them: 1 black, 0 white;
// or 0 black, 255 white.
std::uint64_t pixels_of(unsigned char byte, bool white_255) {
  std::uint64_t word = 0;
  std::memcpy(&word, spread[byte].data(), sizeof word);
  return white_255 ? (word ^ ones) * 0xFFU : word;
}

}  // namespace

void output_samples(decode_output* output, const unsigned char* samples, std::size_t count) {
  unsigned const out_size = output->bytes_per_sample;
  std::size_t const in_size = out_size == 1 ? 1 : 2;
  while (count > 0) {
    std::size_t const room = (output->row_bytes - output->column) / out_size;
    std::size_t const taken = std::min(count, room);
    unsigned char* const at = output->row + output->column;
    if (out_size == 1) {
      std::memcpy(at, samples, taken);
    } else if (out_size == 2) {
      swap_samples(at, samples, taken);
    } else {
      widen_samples(at, samples, taken);
    }
    samples += taken * in_size;
    count -= taken;
    output->column += taken * out_size;
    if (output->column == output->row_bytes) {
      output->row += output->row_stride;
      output->column = 0;
    }
  }
}

void output_pbm_bytes(decode_output* output, const unsigned char* bytes, std::size_t count) {
  std::size_t const row_raster_bytes = output->pbm_row_raster_bytes;
  bool const white_255 = output->pbm_white_255;
  while (count > 0) {
    std::size_t const done = output->column / 8;
    std::size_t const taken = std::min(count, row_raster_bytes - done);
    bool const ends_row = done + taken == row_raster_bytes;
    // Every byte but a row's last gives eight pixels.
    std::size_t const whole = ends_row ? taken - 1 : taken;
    unsigned char* const at = output->row + output->column;
    for (std::size_t i = 0; i < whole; ++i) {
      std::uint64_t const word = pixels_of(bytes[i], white_255);
      std::memcpy(at + 8 * i, &word, sizeof word);
    }
    output->column += 8 * whole;
    if (ends_row) {
      // The row's last byte: its first pixels, the rest padding.
      std::uint64_t const word = pixels_of(bytes[whole], white_255);
      std::memcpy(output->row + output->column, &word, output->row_bytes - output->column);
      output->row += output->row_stride;
      output->column = 0;
    }
    bytes += taken;
    count -= taken;
  }
}
