#include <cinttypes>
#include <cstddef>
#include <cstdint>

#include "core/decode_output.hpp"
#include "kernels/kernel.hpp"
#include "raster/raster_parts.hpp"

PNMVAL_CHECKER_BEGIN

// The raster is taken in blocks (from pieces, at most a piece at a time):
// each read_bytes asks for the next block, or
// for what is left of the raster when that is less, so nothing after the
// last raster byte is ever asked for (a span in memory whose samples need
// no compare is taken in one request). A short block means end of file or a
// read error, which are treated alike. Each block is checked whole by the
// kernel in use (kernels/kernel.hpp; the portable one is a loop the
// compiler vectorises); only a block that holds an out-of-range sample is then
// walked sample by sample, to report the first one in file order. The
// reports are those of reading one byte at a time: the first sample over the
// max value; on a short raster, the count of complete samples (a two-byte
// sample without its second byte is not one), or the byte index within its
// row and the row index.

namespace {

// Whether one of the first `count` samples of `block` is above `max_value`,
// by the kernel in use.
template <typename Sample>
bool any_sample_above(const unsigned char* block, std::size_t count, unsigned max_value) {
  kernel const& in_use = kernel_in_use();
  return sizeof(Sample) == 1 ? in_use.any_sample_above_8(block, count, max_value)
                             : in_use.any_sample_above_16(block, count, max_value);
}

// Fails the check with the first sample of `block` over the max value, when
// one of its first `count` samples is.
template <typename Sample>
void check_block(input_stream* stream, const unsigned char* block, std::size_t count, int max_value) {
  // max_value is 0 to 65534 here.
  if (any_sample_above<Sample>(block, count, static_cast<unsigned>(max_value))) {
    for (std::size_t i = 0; i < count; ++i) {
      if (int const sample = sample_at<Sample>(block, i); sample > max_value) {
        // The samples before it are decoded.
        if (stream->output != nullptr) {
          output_samples(stream->output, block, i);
        }
        fail_sample_over_max_value(stream, sample, max_value);
      }
      ++stream->record.values_read;
    }
  }
}

// Takes the raster's `expected` units (bytes, or samples of `unit_size`
// bytes) block by block, hands each block to `check` with the count of
// whole units in it, and keeps the count taken in the record. True when all
// were there; false, with ran_out set, when the input ended first (a fault
// that `check` finds among the units taken decides the verdict first).
// With `one_request`, a span in memory is taken in one request, whatever
// its size: its bytes are all at hand, and a raster that needs no compare
// is then answered from the sizes alone.
template <typename Check>
bool take_raster(input_stream* stream, std::uint64_t expected, std::size_t unit_size, bool one_request, Check check) {
  std::size_t const block_units = (one_request && stream->descriptor < 0 ? SIZE_MAX : input_capacity) / unit_size;
  stream->record.values_expected = expected;
  std::uint64_t count = 0;
  while (count < expected) {
    std::uint64_t const remaining = expected - count;
    std::size_t want = remaining < block_units ? static_cast<std::size_t>(remaining) : block_units;
    // The units a descriptor's block already holds are taken first, where
    // they lie: asking for a whole block at once would move them to the
    // block's start to make room for the rest (most of a block, after the
    // header's read).
    if (stream->pieces == nullptr && stream->descriptor >= 0) {
      auto const at_hand = static_cast<std::size_t>(stream->end - stream->next) / unit_size;
      if (at_hand != 0 && at_hand < want) {
        want = at_hand;
      }
    }
    const unsigned char* bytes = nullptr;
    std::size_t const got = read_bytes(stream, want * unit_size, unit_size, &bytes) / unit_size;
    check(bytes, got);
    count += got;
    stream->record.values_read = count;
    // Pieces hand over what each one holds; a descriptor or a span in
    // memory gives fewer only at the end.
    if (stream->pieces != nullptr ? got == 0 : got < want) {
      // Only now does the verdict rest on where the input ended.
      stream->ran_out = true;
      return false;
    }
  }
  return true;
}

void check_binary_pbm_encoding(input_stream* stream, int width, int height) {
  // Eight pixels a byte, each row padded to a whole byte, any byte valid.
  // The total is counted in 64 bits: (2^31 - 1) rows of up to 2^28 bytes
  // exceed 2^31.
  int const bytes_per_row = width / 8 + ((width & 7) != 0 ? 1 : 0);
  auto const row_bytes = static_cast<std::uint64_t>(bytes_per_row);
  std::uint64_t const expected_byte_count = static_cast<std::uint64_t>(height) * row_bytes;
  decode_output* const output = stream->output;
  if (!take_raster(stream, expected_byte_count, 1, true, [output](const unsigned char* bytes, std::size_t got) {
        if (output != nullptr) {
          output_pbm_bytes(output, bytes, got);
        }
      })) {
    // Both fit an int: the row is below the height, the byte index below
    // the bytes per row.
    std::uint64_t const read_count = stream->record.values_read;
    exit_with_error(stream, PNMVAL_ERROR_SHORT_RASTER,
                    "Incorrect number of bytes : byte %d missing for image line %d\n",
                    static_cast<int>(read_count % row_bytes), static_cast<int>(read_count / row_bytes));
  }
}

void check_binary_pgm_ppm_encoding(input_stream* stream, int max_value, std::uint64_t expected_value_count) {
  bool const two_bytes = max_value > 255;
  std::size_t const sample_size = two_bytes ? 2 : 1;
  // At 255 (one byte) or 65535 (two bytes) and above, no sample can be out of
  // range, and blocks are only counted.
  bool const compared = max_value < (two_bytes ? 65535 : 255);
  bool const complete = take_raster(stream, expected_value_count, sample_size, !compared,
                                    [&](const unsigned char* bytes, std::size_t got) {
                                      if (compared) {
                                        if (two_bytes) {
                                          check_block<std::uint16_t>(stream, bytes, got, max_value);
                                        } else {
                                          check_block<unsigned char>(stream, bytes, got, max_value);
                                        }
                                      }
                                      if (stream->output != nullptr) {
                                        output_samples(stream->output, bytes, got);
                                      }
                                    });
  if (!complete) {
    fail_value_count(stream, expected_value_count, stream->record.values_read);
  }
}

}  // namespace

void check_binary_encoding(input_stream* stream, int format, int max_value, int height, int width) {
  if (format == 4) {
    check_binary_pbm_encoding(stream, width, height);
  } else {
    check_binary_pgm_ppm_encoding(stream, max_value, get_expected_value_count(format, height, width));
  }
}

PNMVAL_CHECKER_END
