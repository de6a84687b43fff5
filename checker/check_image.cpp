/*
 * Gets the header fields by one of two routes, then checks the raster against them.
 */
#include "checker/check_image.hpp"

#include "header/header.hpp"
#include "raster/raster.hpp"
#include "scanner/scanner.hpp"

PNMVAL_CHECKER_BEGIN

void check_image(input_stream* stream) {
  // A reference, so fields already stored stay in the stream's record when a later call fails.
  check_record& record = stream->record;
  if (!read_common_header(stream, &record)) {
    record.format = extract_format(stream);
    record.width = extract_int_value(stream, "width");
    record.height = extract_int_value(stream, "height");
    record.max_value = extract_max_value(stream, record.format);
  }
  check_image_encoding(stream, record.format, record.max_value, record.width, record.height);
}

PNMVAL_CHECKER_END
