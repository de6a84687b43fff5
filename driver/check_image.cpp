/*
 * Takes one stream through header extraction and the raster check, holding the fields in locals.
 */
#include "driver/check_image.hpp"

#include "header/header.hpp"
#include "raster/raster.hpp"
#include "scanner/scanner.hpp"

void check_image(std::FILE* stream) {
  reset_scanner();
  int const format = extract_format(stream);
  int const width = extract_int_value(stream, "width");
  int const height = extract_int_value(stream, "height");
  int const max_value = extract_max_value(stream, format);
  // Max value precedes width; all are ints, so swapped arguments would still compile.
  check_image_encoding(stream, format, max_value, width, height);
}
