// The raster check's parts, shared by its files and used nowhere else
// (raster/raster.hpp says what they check).
#pragma once

#include <cstdint>

#include "builds/build_properties.hpp"
#include "scanner/input.hpp"

PNMVAL_CHECKER_BEGIN

// Values the raster must hold. 64 bits: width and height are at most
// 2^31 - 1, and 3 x (2^31 - 1)^2 < 2^64, so the true count always fits.
std::uint64_t get_expected_value_count(int format, int height, int width);

void check_ascii_encoding(input_stream* stream, int format, int max_value, std::uint64_t expected_value_count);
void check_binary_encoding(input_stream* stream, int format, int max_value, int height, int width);

// Accepts what the kernel in use can of the ASCII raster from the stream's
// position on, which is between two tokens, and returns the values accepted.
// When that is fewer than `wanted`, leaves the stream on the first byte not
// accepted, with its line_number and character_count_in_line set for it,
// for the token path to read on. When it is `wanted` or more, the raster is
// complete and valid. With the stream's exact_end, it is always fewer, and
// the token path reads the raster's last values.
// `stop` says why it stopped: it declined (or the input ended), or, for
// pieces, the piece began too few bytes before the stream's position for
// the kernel's look back.
enum class fast_path_stop { declined, piece_start };
std::uint64_t accept_ascii_blocks(input_stream* stream, int format, int max_value, std::uint64_t wanted,
                                  fast_path_stop* stop);

// The failures that the ASCII and the binary raster share, each worded
// here alone: a sample, already read, over the max value; the raster ended
// after `actual` of its `expected` values.
[[noreturn]] void fail_sample_over_max_value(input_stream* stream, int sample, int max_value);
[[noreturn]] void fail_value_count(input_stream* stream, std::uint64_t expected, std::uint64_t actual);

PNMVAL_CHECKER_END
