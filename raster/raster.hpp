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
// On a regular file a fast path (raster/ascii_kernel.hpp) reads the raster in
// blocks and accepts plain stretches of it 64 bytes at a time; wherever it
// declines, the token path reads on from the first byte it did not accept,
// so what is reported is what the token path alone reports. It may read up to
// a block past the raster, and looks at no more than 64 bytes of that; no
// byte after the raster can change the verdict.
//
// Binary encoding (P4, P5, P6): raw bytes, no separators, no comments, no
// line limit. A PBM row is ceil(width / 8) bytes of any value. A PGM or PPM
// sample is one byte when the max value is at most 255, two bytes (most
// significant first) when it is 256 or more. The raster is read in blocks of
// binary_block_size bytes, never past its last byte; what is reported is what
// reading one byte at a time would report.
//
// Bytes after the last expected value never make a file invalid: the binary
// raster and the token path never read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

void check_image_encoding(std::FILE* stream, int format, int max_value, int width, int height);

bool format_is_ascii(int format);
bool format_is_ppm(int format);

// Values the raster must hold. 64 bits: width and height are at most
// 2^31 - 1, and 3 x (2^31 - 1)^2 < 2^64, so the true count always fits.
std::uint64_t get_expected_value_count(int format, int height, int width);

void check_ascii_encoding(std::FILE* stream, int format, int max_value, std::uint64_t expected_value_count);
// Each returns how many values the token accounts for, never more than
// `remaining_count`.
int check_ascii_token(std::FILE* stream, const char* token, int format, int max_value, std::uint64_t remaining_count);
int check_pbm_ascii_token(std::FILE* stream, const char* token, std::uint64_t remaining_count);
int check_ppm_pgm_ascii_token(std::FILE* stream, const char* token, int max_value);

// The most bytes one read of a binary raster asks for: the size of the one
// static buffer they are read into. Even, so that a block ends between two
// two-byte samples.
inline constexpr std::size_t binary_block_size = 128U * 1024U;

// The buffer that this thread's raster reads fill, binary_block_size bytes.
// Every thread starts on the one static buffer of the process, so the twelve
// programs pay nothing for it at start-up (a per-thread array of that size
// would be cleared, page by page, before main). A program that checks files
// on several threads gives each thread a buffer of its own, before that
// thread's first check.
extern thread_local constinit unsigned char* raster_block;
// The alignment of every raster block: a page, so that reads fill whole
// pages and no 64-byte chunk straddles two cache lines.
inline constexpr std::size_t raster_block_alignment = 4096;
static_assert(binary_block_size % raster_block_alignment == 0);

// The ASCII fast path's block: the data lies ascii_block_offset bytes into
// raster_block (a kernel reads a few bytes before a chunk, and finds spaces
// there), and one read asks for ascii_block_size bytes, whole 64-byte chunks.
inline constexpr std::size_t ascii_block_offset = 64;
inline constexpr std::size_t ascii_block_size = binary_block_size - ascii_block_offset;

// Whether the ASCII raster on `stream` takes the fast path: a regular file,
// and a kernel in use.
bool ascii_fast_path_applies(std::FILE* stream);
// Accepts what the kernel in use can of the ASCII raster from the stream's
// position on, which is between two tokens, and returns the values accepted.
// When that is fewer than `wanted`, leaves the stream on the first byte not
// accepted, with line_number and character_count_in_line set for it, for the
// token path to read on. When it is `wanted` or more, the raster is complete
// and valid.
std::uint64_t accept_ascii_blocks(std::FILE* stream, int format, int max_value, std::uint64_t wanted);

void check_binary_encoding(std::FILE* stream, int format, int max_value, int height, int width);
void check_binary_pbm_encoding(std::FILE* stream, int width, int height);
void check_binary_pgm_ppm_encoding(std::FILE* stream, int max_value, std::uint64_t expected_value_count);
// Fails the run when one sample, already read, is over the max value.
void check_binary_value(std::FILE* stream, int sample, int max_value);
