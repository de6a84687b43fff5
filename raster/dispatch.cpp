// The raster check for the header's format, and the value count it expects.
#include <cinttypes>
#include <cstddef>

#include "raster/output.hpp"
#include "raster/raster.hpp"
#include "raster/raster_parts.hpp"

// Routes a parsed header to the ASCII or binary raster check, after holding the image's sizes
// against the stream's limits when it has any. The value count computed here serves both the limit
// check and the raster checks. The two failure reports at the end give the raster code one wording
// for each fault.
PNMVAL_CHECKER_BEGIN

namespace {

bool format_is_ascii(int format) { return format == 1 || format == 2 || format == 3; }

bool format_is_ppm(int format) { return format == 3 || format == 6; }

}  // namespace

// Widening before multiplying keeps the product exact: even 3 * (2^31 - 1)^2 fits in 64 bits. For
// format 4 this counts pixels, not bytes.
std::uint64_t get_expected_value_count(int format, int height, int width) {
  // The header admits no negative size; the casts are exact.
  std::uint64_t count = static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(width);
  if (format_is_ppm(format)) {
    count *= 3U;
  }
  return count;
}

namespace {

// A count that the header's fields make, exact: the raster bytes of a
// 16-bit P6 reach 2 x 3 x (2^31 - 1)^2, over 2^64.
__extension__ typedef unsigned __int128 wide_count;

// `count` in decimal, into `text` (40 bytes hold any), made bit by bit
// from the top, doubling the digits so far: no 128-bit division, which
// would call the compiler's runtime library (clang's __udivti3).
const char* decimal(wide_count count, char (&text)[40]) {
  char digits[39] = {};  // least significant first, each 0 to 9
  std::size_t used = 1;
  for (int bit = 127; bit >= 0; --bit) {
    int carry = static_cast<int>((count >> bit) & 1U);
    for (std::size_t at = 0; at < used; ++at) {
      int const doubled = digits[at] * 2 + carry;
      digits[at] = static_cast<char>(doubled % 10);
      carry = doubled / 10;
    }
    if (carry != 0) {
      digits[used++] = static_cast<char>(carry);
    }
  }
  for (std::size_t at = 0; at < used; ++at) {
    text[at] = static_cast<char>('0' + digits[used - 1 - at]);
  }
  text[used] = '\0';
  return text;
}

// Fails the check when the image goes over one of the stream's limits,
// before any raster byte is taken.
void check_limits(input_stream* stream, int format, int max_value, int width, int height) {
  image_limits const& limits = *stream->limits;
  std::uint64_t const values = get_expected_value_count(format, height, width);
  wide_count raster_bytes = 0;
  if (format == 4) {
    raster_bytes = static_cast<wide_count>(static_cast<std::uint64_t>(height) *
                                           (static_cast<std::uint64_t>(width) / 8U + ((width & 7) != 0 ? 1U : 0U)));
  } else if (!format_is_ascii(format)) {
    raster_bytes = static_cast<wide_count>(values) * (max_value > 255 ? 2U : 1U);
  }
  struct {
    const char* name;
    wide_count value;
    std::uint64_t limit;
  } const checks[] = {{"Width", static_cast<wide_count>(width), limits.width},
                      {"Height", static_cast<wide_count>(height), limits.height},
                      {"Values", static_cast<wide_count>(values), limits.values},
                      {"Raster bytes", raster_bytes, limits.raster_bytes}};
  for (auto const& check : checks) {
    if (check.limit != 0 && check.value > check.limit) {
      // A P4 raster's bytes, at most (2^31 - 1) x 2^28, fit.
      stream->record.values_expected = format == 4 ? static_cast<std::uint64_t>(raster_bytes) : values;
      char text[40];
      exit_with_error(stream, PNMVAL_ERROR_LIMIT, "%s %s over the limit %" PRIu64 "\n", check.name,
                      decimal(check.value, text), check.limit);
    }
  }
}

}  // namespace

void check_image_encoding(input_stream* stream, int format, int max_value, int width, int height) {
  if (stream->limits != nullptr) {
    check_limits(stream, format, max_value, width, height);
  }
  if (stream->output != nullptr) {
    std::uint64_t const values = get_expected_value_count(format, height, width);
    image_layout const layout = layout_of(format, max_value, width, height);
    start_output(
        stream, layout,
        format == 4 ? static_cast<std::uint64_t>(height) * ((static_cast<std::uint64_t>(width) + 7U) / 8U) : values);
  }
  if (format_is_ascii(format)) {
    check_ascii_encoding(stream, format, max_value, get_expected_value_count(format, height, width));
  } else {
    check_binary_encoding(stream, format, max_value, height, width);
  }
}

void fail_sample_over_max_value(input_stream* stream, int sample, int max_value) {
  exit_with_error(stream, PNMVAL_ERROR_SAMPLE_OVER_MAX, "value %d in PPM/PGM superior to max value %i\n", sample,
                  max_value);
}

void fail_value_count(input_stream* stream, std::uint64_t expected, std::uint64_t actual) {
  exit_with_error(stream, PNMVAL_ERROR_SHORT_RASTER,
                  "Incorrect number of values: expected %" PRIu64 ", actual %" PRIu64 "\n", expected, actual);
}

PNMVAL_CHECKER_END
