// Where a decoding check puts the values it has checked: the caller's
// memory, rows `stride` bytes apart, and the place of the next value.
//
// A decoded image is `height` rows of `row_bytes` bytes: `width` pixels of
// `samples_per_pixel` samples (1, or 3 for PPM: R, G, B as the file gives
// them), each sample `bytes_per_sample` bytes in the machine's byte order:
// 1 when the max value is at most 255, 2 up to 65535, and 4 for the max
// value 65536, whose sample 65536 a plain raster may hold and two bytes
// cannot; each value as the file states it. A PBM pixel is one byte: 1 for black and 0 for white, as the
// format says, or with `pbm_white_255` 0 for black and 255 for white, as
// viewers show it.
//
// The raster checks hand over only values they have checked, in file
// order, and never more than the header announces; the size of the memory
// is checked against the header's image before the first raster byte
// (raster/output.cpp), so no write goes past it. A check without one
// (check_state's output null) decodes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pnmval_internal {

// The image a header announces, as a decoding check lays it out.
struct image_layout {
  int format = 0;
  int width = 0;
  int height = 0;
  int max_value = 0;
  unsigned samples_per_pixel = 1;
  unsigned bytes_per_sample = 1;
  // width x samples x bytes; 64 bits, for a hostile header's width.
  std::uint64_t row_bytes = 0;
};

struct decode_output {
  // Set by the runner of the check, or by `prepare`.
  unsigned char* pixels = nullptr;
  std::size_t capacity = 0;  // bytes at pixels
  std::size_t stride = 0;    // 0: rows follow each other
  bool pbm_white_255 = false;
  // Called once the header is read and within the check's limits, before
  // any raster byte, with the image's layout: it may set pixels, capacity
  // and stride, and returns false to refuse the image. None: the memory
  // set before.
  bool (*prepare)(decode_output* output, const image_layout& layout) = nullptr;
  void* context = nullptr;

  // The cursor, set where the raster starts: the row being written, the
  // bytes of it written (for P4: pixels), and the layout's sizes.
  unsigned char* row = nullptr;
  std::size_t column = 0;
  std::size_t row_bytes = 0;
  std::size_t row_stride = 0;
  unsigned bytes_per_sample = 1;
  unsigned char pbm_black = 1;
  unsigned char pbm_white = 0;
  // P4: the raster bytes of a row, ceil(width / 8).
  std::size_t pbm_row_raster_bytes = 0;
};

// One checked value of a plain raster.
inline void output_value(decode_output* output, unsigned value) {
  unsigned char* const at = output->row + output->column;
  if (output->bytes_per_sample == 1) {
    *at = static_cast<unsigned char>(value);
  } else if (output->bytes_per_sample == 2) {
    auto const sample = static_cast<std::uint16_t>(value);
    std::memcpy(at, &sample, sizeof sample);
  } else {
    auto const sample = static_cast<std::uint32_t>(value);
    std::memcpy(at, &sample, sizeof sample);
  }
  output->column += output->bytes_per_sample;
  if (output->column == output->row_bytes) {
    output->row += output->row_stride;
    output->column = 0;
  }
}

// The first `count` digits of a checked plain PBM token, 0 or 1 each.
inline void output_pbm_digits(decode_output* output, const char* digits, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    output->row[output->column] = digits[i] == '1' ? output->pbm_black : output->pbm_white;
    if (++output->column == output->row_bytes) {
      output->row += output->row_stride;
      output->column = 0;
    }
  }
}

// `count` checked samples of a binary raster, one byte each, or two with
// the most significant first, and `count` raster bytes of P4, each
// eight pixels (the last of a row fewer). kernels/decode.cpp.
void output_samples(decode_output* output, const unsigned char* samples, std::size_t count);
// The first `most` values of `size` bytes of a plain raster that the fast
// path's kernel accepted (kernels/kernel.hpp): only digits and separators,
// starting and ending between two tokens, every token in range. A value is
// a digit for P1 (`pbm`), a run of digits otherwise: what the token path
// reads from the same bytes.
void output_plain_values(decode_output* output, const unsigned char* bytes, std::size_t size, bool pbm,
                         std::uint64_t most);
void output_pbm_bytes(decode_output* output, const unsigned char* bytes, std::size_t count);

}  // namespace pnmval_internal
