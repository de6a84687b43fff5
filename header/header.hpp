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
//
// Most headers have one shape: "P" and the digit, then the numbers, each
// of at most nine digits, with separators and no comment between them, all
// on lines within the limit. Such a header, whole among the bytes at hand,
// is read in one pass (read_common_header) that only accepts: anything
// else, an error included, is left to the field reads, which decide it.
#pragma once

#include "builds/build_properties.hpp"
#include "core/check_state.hpp"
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

// A header of the common shape, whole among the bytes at hand and valid:
// true, its four fields in `record` and the stream, its counters included,
// where the four field reads would leave it. False for any other header,
// the stream untouched, so that the field reads read it from the start.
bool read_common_header(input_stream* stream, check_record* record);

PNMVAL_CHECKER_END
