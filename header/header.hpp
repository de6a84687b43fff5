// Header parser.
//
// The header is four tokens in this order: the magic number ("P" and a digit
// 1 to 6; whatever follows the second character is ignored), the width, the
// height and, for P2, P3, P5 and P6 only, the max value. Width, height and max
// value are decimal digits only, greater than 0 (or 0 in the accept-zero
// build); the max value is at most 65536. Separators and comment lines may
// stand before and between the fields.
//
// Nothing is skipped after the last field: the stream is left on the byte
// after the one separator that ended it, the first byte of the raster.
#pragma once

#include "builds/build_properties.hpp"
#include "scanner/input.hpp"

PNMVAL_CHECKER_BEGIN

// Largest max value accepted; 65536 itself is valid.
inline constexpr int max_value_upper_bound = 65536;

// Reads the next token of `field_name` into `token`, or fails with
// "Value %s is missing".
void extract_next_token(input_stream* stream, char* token, const char* field_name);

// The digit of the magic number, 1 to 6.
int extract_format(input_stream* stream);

// The decimal value of the next token, named `field_name` in messages.
int extract_int_value(input_stream* stream, const char* field_name);

// The max value read from the file for P2, P3, P5 and P6; 1 for PBM, which
// carries none.
int extract_max_value(input_stream* stream, int format);

PNMVAL_CHECKER_END
