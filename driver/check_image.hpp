// The check of one image, from the first byte of its stream to the last byte
// of its raster.
#pragma once

#include <cstdio>

// Reads the header field by field (magic number, width, height, max value),
// then checks the raster it announces. Returns only when the image is valid,
// leaving the stream open; every failure goes to exit_with_error, which
// closes the stream. Starts the scanner's counters afresh, so a thread may
// check one stream after another.
void check_image(std::FILE* stream);
