// Token scanner and decimal conversion.
//
// The file is a sequence of tokens: runs of bytes that are not separators.
// The separators are tab, line feed, carriage return and space, exactly; every
// other byte, NUL, vertical tab, form feed and 128 to 255 included, is a token
// character. A comment line is a line whose first byte is '#': it is skipped
// up to and including its line feed. A '#' anywhere else is a token character.
//
// A line holds at most `line_limit` bytes, its line feed included, and every
// byte counts: comment bytes, separators, carriage returns. The byte that goes
// over the limit ends the run ("Line %i too long ..."), or, in the long-lines
// build, silently ends the token input for the rest of the run.
//
// The scanner reads one byte at a time, never looks ahead and never puts a
// byte back. It consumes exactly one separator after a token, so after the
// last header token the stream stands on the first raster byte.
#pragma once

#include <cstdint>
#include <cstdio>

// Line feeds read so far by the scanner: the 0-based number of the line it is
// on. 64 bits, because a hostile raster may hold more than 2^31 blank or
// comment lines; one byte per line feed cannot reach 2^64.
extern std::uint64_t line_number;

// Reads the next token into `token` (at least token_buffer_size bytes) and
// NUL-terminates it. Returns false, with an empty token, when the input ends
// before any token character.
bool next_token(std::FILE* stream, char* token);

// Defined here, so that the per-byte loops that call them inline them.
inline bool character_is_separator(char character) {
  return character == '\t' || character == '\n' || character == '\r' || character == ' ';
}
inline bool character_is_end_of_line(char character) { return character == '\n'; }

// The value of a non-empty run of the digits 0 to 9 that fits an int;
// -1 for every other text, over-large digit strings included.
int convert_string_to_int(const char* text);
