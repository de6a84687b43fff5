// The rasters' values into a decoding check's memory
// (core/decode_output.hpp): one-byte samples copied, two-byte samples put in
// the machine's byte order, P4's bits spread to a byte per pixel, and the
// values of the plain bytes that the fast path's kernel accepted. Plain
// loops over a row at a time, which the compiler vectorises (this file is
// compiled at -O3, as the portable kernel is); each gives exactly the
// values that the plain rasters' token path gives for the same image. The
// plain bytes go to the vector walk of the kernel in use where it has one
// (kernels/plain_decode.hpp), and to the scalar walk here otherwise.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/decode_output.hpp"
#include "kernels/kernel.hpp"
#include "kernels/plain_decode.hpp"

namespace pnmval_internal {

#if defined(__x86_64__)
extern const kernel avx2_kernel;
extern const kernel avx512_kernel;
#endif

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

// One-byte samples, as they are.
void copy_samples(unsigned char* out, const unsigned char* in, std::size_t count) { std::memcpy(out, in, count); }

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
  // 1, 2 or 4 bytes: the room in samples by a shift, not a division.
  unsigned const out_shift = out_size >> 1U;
  void (*swap)(unsigned char*, const unsigned char*, std::size_t) = swap_samples;
  void (*copy)(unsigned char*, const unsigned char*, std::size_t) = copy_samples;
#if defined(__x86_64__)
  // The swap and the small images' copy of the kernel in use, whose
  // instruction set this machine runs.
  if (out_size == 2 || count < small_copy_limit) {
    kernel const& in_use = kernel_in_use();
    if (&in_use == &avx512_kernel) {
      swap = swap_samples_avx512;
      copy = count < small_copy_limit ? copy_samples_avx512 : copy_samples;
    } else if (&in_use == &avx2_kernel) {
      swap = swap_samples_avx2;
      copy = count < small_copy_limit ? copy_samples_avx2 : copy_samples;
    }
  }
#endif
  while (count > 0) {
    std::size_t const room = (output->row_bytes - output->column) >> out_shift;
    std::size_t const taken = std::min(count, room);
    unsigned char* const at = output->row + output->column;
    if (out_size == 1) {
      copy(at, samples, taken);
    } else if (out_size == 2) {
      swap(at, samples, taken);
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

namespace {

template <typename Sample>
std::uint64_t plain_samples(plain_cursor& at, const unsigned char* bytes, std::size_t size, std::uint64_t most) {
  std::uint64_t written = 0;
  Sample value = 0;
  bool in_token = false;
  for (std::size_t i = 0; i < size && written < most; ++i) {
    auto const digit = static_cast<unsigned>(bytes[i] - '0');
    if (digit <= 9) {
      value = static_cast<Sample>(value * 10U + digit);
      in_token = true;
    } else if (in_token) {
      std::memcpy(at.row + at.column, &value, sizeof value);
      at.column += sizeof value;
      if (at.column == at.row_bytes) {
        at.row += at.row_stride;
        at.column = 0;
      }
      ++written;
      value = 0;
      in_token = false;
    }
  }
  return written;
}

}  // namespace

void output_plain_values(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                         std::uint64_t most) {
  // The walk of the kernel in use, whose instruction set this machine runs.
#if defined(__x86_64__)
  kernel const& in_use = kernel_in_use();
  if (&in_use == &avx512_kernel) {
    output_plain_values_avx512(output, bytes, size, pbm, most);
    return;
  }
  if (&in_use == &avx2_kernel) {
    output_plain_values_avx2(output, bytes, size, pbm, most);
    return;
  }
#endif
  output_plain_values_scalar(output, bytes, size, pbm, most);
}

void output_plain_values_scalar(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                                std::uint64_t most) {
  plain_cursor at = cursor_of(output);
  if (pbm) {
    unsigned char const black = output->pbm_black;
    unsigned char const white = output->pbm_white;
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < size && written < most; ++i) {
      auto const digit = static_cast<unsigned>(bytes[i] - '0');
      if (digit <= 1) {
        at.row[at.column] = digit != 0 ? black : white;
        if (++at.column == at.row_bytes) {
          at.row += at.row_stride;
          at.column = 0;
        }
        ++written;
      }
    }
  } else if (output->bytes_per_sample == 1) {
    plain_samples<unsigned char>(at, bytes, size, most);
  } else if (output->bytes_per_sample == 2) {
    plain_samples<std::uint16_t>(at, bytes, size, most);
  } else {
    plain_samples<std::uint32_t>(at, bytes, size, most);
  }
  keep_cursor(output, at);
}

void output_pbm_bytes(decode_output* output, const unsigned char* bytes, std::size_t count) {
  std::size_t const row_raster_bytes = output->pbm_row_raster_bytes;
  bool const white_255 = output->pbm_white_255;
  void (*spread_bytes)(unsigned char*, const unsigned char*, std::size_t, unsigned char, unsigned char) = nullptr;
#if defined(__x86_64__)
  // The spread of the kernel in use, whose instruction set this machine runs.
  kernel const& in_use = kernel_in_use();
  if (&in_use == &avx512_kernel) {
    spread_bytes = spread_pbm_avx512;
  } else if (&in_use == &avx2_kernel) {
    spread_bytes = spread_pbm_avx2;
  }
#endif
  while (count > 0) {
    std::size_t const done = output->column / 8;
    std::size_t const taken = std::min(count, row_raster_bytes - done);
    bool const ends_row = done + taken == row_raster_bytes;
    // Every byte but a row's last gives eight pixels, and that one too
    // when the width is a multiple of 8.
    bool const padded = ends_row && (output->row_bytes & 7U) != 0;
    std::size_t const whole = padded ? taken - 1 : taken;
    unsigned char* const at = output->row + output->column;
    if (spread_bytes != nullptr) {
      spread_bytes(at, bytes, whole, output->pbm_black, output->pbm_white);
    } else {
      for (std::size_t i = 0; i < whole; ++i) {
        std::uint64_t const word = pixels_of(bytes[i], white_255);
        std::memcpy(at + 8 * i, &word, sizeof word);
      }
    }
    output->column += 8 * whole;
    if (padded) {
      // The row's last byte: its first pixels (1 to 7), the rest padding.
      std::uint64_t const word = pixels_of(bytes[whole], white_255);
      unsigned char pixels[sizeof word];
      std::memcpy(pixels, &word, sizeof word);
      unsigned char* const last = output->row + output->column;
      for (std::size_t i = 0; i < output->row_bytes - output->column; ++i) {
        last[i] = pixels[i];
      }
    }
    if (ends_row) {
      output->row += output->row_stride;
      output->column = 0;
    }
    bytes += taken;
    count -= taken;
  }
}

}  // namespace pnmval_internal
