// The check of one image, from the first byte of its input to the last byte
// of its raster.
#pragma once

#include "builds/build_properties.hpp"
#include "scanner/input.hpp"

PNMVAL_CHECKER_BEGIN

// Reads the header field by field (magic number, width, height, max value),
// or at once when it has the common shape (read_common_header), then checks
// the raster it announces, noting each field in the stream's record as it
// is read. Returns only when the image is valid; every failure
// goes to exit_with_error. The stream's counters start at 0 (a fresh
// input_stream), so a thread may check one input after another.
void check_image(input_stream* stream);

PNMVAL_CHECKER_END
