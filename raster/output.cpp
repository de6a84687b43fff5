/*
 * Works out how many bytes a decoded image takes, then checks the caller's memory against that and
 * points the output at the first row. The layout comes from the header values alone. The start
 * step lets the output's optional callback act first, then tests stride and capacity, and sets the
 * row cursor only when both pass.
 */
#include "raster/output.hpp"

#include <cinttypes>
#include <cstddef>
#include <cstdint>

namespace pnmval_internal {

image_layout layout_of(int format, int max_value, int width, int height) {
  image_layout layout;
  layout.format = format;
  layout.width = width;
  layout.height = height;
  layout.max_value = max_value;
  layout.samples_per_pixel = format == 3 || format == 6 ? 3 : 1;
  layout.bytes_per_sample = max_value <= 255 ? 1 : max_value <= 65535 ? 2 : 4;
  // Widened before multiplying: 2147483647 pixels of 3 four-byte samples exceed 32 bits.
  layout.row_bytes = static_cast<std::uint64_t>(width) * layout.samples_per_pixel * layout.bytes_per_sample;
  return layout;
}

void start_output(check_state* state, const image_layout& layout, std::uint64_t values_expected) {
  decode_output* const output = state->output;
  if (output->prepare != nullptr && !output->prepare(output, layout)) {
    state->record.values_expected = values_expected;
    exit_with_error(state, PNMVAL_ERROR_BUFFER, "No buffer for the image: its output refused an image of %d x %d\n",
                    layout.width, layout.height);
  }
  std::uint64_t const row_bytes = layout.row_bytes;
  // Read after `prepare`, which is handed the output and may change it. A stride of 0 means packed
  // rows.
  std::uint64_t const stride = output->stride == 0 ? row_bytes : output->stride;
  if (stride < row_bytes) {
    state->record.values_expected = values_expected;
    exit_with_error(state, PNMVAL_ERROR_BUFFER, "Stride %" PRIu64 " below the %" PRIu64 " bytes of a row\n", stride,
                    row_bytes);
  }
  // The last row needs its own bytes only, not a whole stride.
  std::uint64_t needed = 0;
  bool too_large = false;
  // An empty image needs 0 bytes; a height of 0 would otherwise make `height - 1` wrap to a huge
  // count.
  if (layout.height > 0 && row_bytes > 0) {
    // For 4 rows of 10 bytes at stride 16, 3 x 16 + 10 = 58 bytes.
    too_large = __builtin_mul_overflow(static_cast<std::uint64_t>(layout.height - 1), stride, &needed) ||
                __builtin_add_overflow(needed, row_bytes, &needed);
  }
  if (too_large || needed > output->capacity) {
    state->record.values_expected = values_expected;
    // After an overflow `needed` holds a wrapped value, so the message gives the 64-bit limit
    // instead.
    if (too_large) {
      exit_with_error(state, PNMVAL_ERROR_BUFFER,
                      "Buffer of %zu bytes too small: the image takes more than %" PRIu64 " bytes\n", output->capacity,
                      UINT64_MAX);
    }
    exit_with_error(state, PNMVAL_ERROR_BUFFER, "Buffer of %zu bytes too small: the image takes %" PRIu64 " bytes\n",
                    output->capacity, needed);
  }
  output->row = output->pixels;
  output->column = 0;
  output->bytes_per_sample = layout.bytes_per_sample;
  output->pbm_black = output->pbm_white_255 ? 0 : 1;
  output->pbm_white = output->pbm_white_255 ? 255 : 0;
  // Packed bits, rounded up to whole bytes: a width of 10 gives 1 + 1 = 2.
  output->pbm_row_raster_bytes = static_cast<std::size_t>(layout.width / 8 + ((layout.width & 7) != 0 ? 1 : 0));
  output->row_bytes = static_cast<std::size_t>(row_bytes);
  output->row_stride = static_cast<std::size_t>(stride);
  // Rows that follow each other are one row to every raster but P4's whose
  // rows end in padding bits (a width that is not a multiple of 8).
  if (stride == row_bytes && (layout.format != 4 || (layout.width & 7) == 0)) {
    // A packed 16 x 4 P4 image at one byte per pixel becomes one row of 64 bytes, filled from 8
    // raster bytes.
    output->row_bytes = static_cast<std::size_t>(needed);
    output->row_stride = 0;
    output->pbm_row_raster_bytes = output->row_bytes / 8;
  }
}

}  // namespace pnmval_internal
