// Raster validation.
//
// The raster follows the header at once. Its expected value count is
// width x height values, three times that for PPM (the three samples of a
// pixel are not told apart).
//
// ASCII encoding (P1, P2, P3): tokens from the scanner, so separators and
// comment lines may stand anywhere between them. A PBM token holds any number
// of the digits 0 and 1, one pixel each; a PGM or PPM token is one decimal
// sample, at most the max value. Reading stops with the token that completes
// the count: PBM digits of that token beyond the count are never examined.
// On a regular file or a span in memory a fast path (kernels/kernel.hpp)
// takes the raster in blocks and accepts plain stretches of it 64 bytes at a
// time; wherever it declines, the token path reads on from the first byte it
// did not accept, so what is reported is what the token path alone reports.
// From a file it may read up to a block past the raster, and looks at no
// more than 64 bytes of that; no byte after the raster can change the
// verdict.
//
// Binary encoding (P4, P5, P6): raw bytes, no separators, no comments, no
// line limit. A PBM row is ceil(width / 8) bytes of any value. A PGM or PPM
// sample is one byte when the max value is at most 255, two bytes (most
// significant first) when it is 256 or more. The raster is taken in blocks of
// up to input_capacity bytes, never past its last byte; what is reported is
// what reading one byte at a time would report.
//
// Bytes after the last expected value never make a file invalid: the binary
// raster and the token path never read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "builds/build_properties.hpp"
#include "scanner/input.hpp"

PNMVAL_CHECKER_BEGIN

// Checks the raster that the header announces, from the stream's position
// (the first raster byte) on. Returns only when it is complete and valid.
void check_image_encoding(input_stream* stream, int format, int max_value, int width, int height);

PNMVAL_CHECKER_END
