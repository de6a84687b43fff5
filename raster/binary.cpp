#include <cinttypes>

#include "driver/exit_with_error.hpp"
#include "raster/raster.hpp"

void check_binary_encoding(std::FILE* stream, int format, int max_value, int height, int width) {
  if (format == 4) {
    check_binary_pbm_encoding(stream, width, height);
  } else {
    check_binary_pgm_ppm_encoding(stream, max_value, get_expected_value_count(format, height, width));
  }
}

void check_binary_pbm_encoding(std::FILE* stream, int width, int height) {
  // Eight pixels a byte, each row padded to a whole byte.
  int const bytes_per_row = width / 8 + ((width & 7) != 0 ? 1 : 0);
  for (int row = 0; row < height; ++row) {
    for (int byte = 0; byte < bytes_per_row; ++byte) {
      if (getc_unlocked(stream) == EOF) {
        exit_with_error(stream, "Incorrect number of bytes : byte %d missing for image line %d\n", byte, row);
      }
    }
  }
}

void check_binary_pgm_ppm_encoding(std::FILE* stream, int max_value, std::uint64_t expected_value_count) {
  for (std::uint64_t sample = 0; sample < expected_value_count; ++sample) {
    if (!check_binary_value(stream, max_value)) {
      exit_with_error(stream, "Incorrect number of values: expected %" PRIu64 ", actual %" PRIu64 "\n",
                      expected_value_count, sample);
    }
  }
}

bool check_binary_value(std::FILE* stream, int max_value) {
  int const first = getc_unlocked(stream);
  if (first == EOF) {
    return false;
  }
  int value = first;
  if (max_value > 255) {
    int const second = getc_unlocked(stream);
    if (second == EOF) {
      return false;
    }
    value = first * 256 + second;
  }
  if (value > max_value) {
    exit_with_error(stream, "value %d in PPM/PGM superior to max value %i\n", value, max_value);
  }
  return true;
}
