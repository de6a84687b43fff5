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

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "builds/build_properties.hpp"
#include "scanner/input.hpp"

PNMVAL_CHECKER_BEGIN

// The scanner's state is the stream's pair of counters (scanner/input.hpp),
// line_number and character_count_in_line, which run on from token to token
// and from caller to caller; a fresh input_stream starts them at 0.

// Reads the next token into `token` (at least token_buffer_size bytes) and
// NUL-terminates it. Returns false, with an empty token, when the input ends
// before any token character.
inline bool next_token(input_stream* stream, char* token);

// Defined here, so that the per-byte loops that call them inline them.
inline bool character_is_separator(char character) {
  return character == '\t' || character == '\n' || character == '\r' || character == ' ';
}
inline bool character_is_end_of_line(char character) { return character == '\n'; }

// The value of a non-empty run of the digits 0 to 9 that fits an int;
// -1 for every other text, over-large digit strings included.
inline int convert_string_to_int(const char* text);

// The definitions stand in this header so that the token loops of the header
// and of the ASCII raster inline them: a call per token, with its counters
// saved and restored, costs as much as the bytes of a short sample.

// The line `lines` went over the limit with its byte `count`. Out of the
// token loops, which it would crowd: they only call it.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] inline void fail_line_too_long(input_stream* stream, std::uint64_t lines,
                                                                            std::uint32_t count) {
  stream->line_number = lines;
  stream->record.failure_line = static_cast<std::int64_t>(lines);
  exit_with_error(stream, PNMVAL_ERROR_LINE_TOO_LONG, "Line %" PRIu64 " too long : read characters %i superior to 70\n",
                  lines, static_cast<int>(count));
}

inline bool next_token(input_stream* stream, char* token) {
  // The counters are worked on in locals and written back once, on the way
  // out: nothing else reads them while this call runs (the error exit does
  // not return).
  std::uint32_t count = stream->character_count_in_line;
  std::uint64_t lines = stream->line_number;
  std::uint32_t stored = 0;

  // Counts one more byte on the line; false when it is the byte over the
  // limit in the long-lines build, which ends the token input.
  auto const count_byte = [&]() -> bool {
    ++count;
    if (count > line_limit) {
      if constexpr (long_lines) {
        // The byte over the limit is consumed, not looked at: to every
        // caller the token input ends here.
        return false;
      } else {
        fail_line_too_long(stream, lines, count);
      }
    }
    return true;
  };

  // Before the token: separators, line feeds and comment lines are skipped.
  bool in_comment = false;
  for (;;) {
    int const byte = read_byte(stream);
    if (byte == EOF) {
      goto done;
    }
    // A '#' opens a comment only as the first byte of a line.
    if (count == 0 && byte == '#') {
      in_comment = true;
    }
    if (!count_byte()) {
      goto done;
    }
    char const character = static_cast<char>(byte);
    if (character_is_end_of_line(character)) {
      count = 0;
      ++lines;
      // The line feed that ends a comment line goes with it.
      in_comment = false;
      continue;
    }
    if (in_comment || character_is_separator(character)) {
      continue;
    }
    // No size test here or below: the line limit bounds a token to
    // line_limit characters.
    token[stored] = character;
    ++stored;
    break;
  }

  // The token: every byte up to the next separator. No byte here is the first
  // of its line, since a line feed ends the token, so none opens a comment.
  for (;;) {
    int const byte = read_byte(stream);
    if (byte == EOF || !count_byte()) {
      break;
    }
    char const character = static_cast<char>(byte);
    if (character_is_separator(character)) {
      // The one separator that ends a token is consumed, nothing after it.
      if (character_is_end_of_line(character)) {
        count = 0;
        ++lines;
      }
      break;
    }
    token[stored] = character;
    ++stored;
  }

done:
  stream->character_count_in_line = count;
  stream->line_number = lines;
  token[stored] = '\0';
  return stored != 0;
}

inline int convert_string_to_int(const char* text) {
  if (*text == '\0') {
    return -1;
  }
  // One pass, range-checked: a value past INT_MAX gives -1, like any text
  // that is not an int, instead of wrapping. 64 bits: a value at most
  // INT_MAX, times 10, plus 9, cannot wrap.
  std::int64_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') {
      return -1;
    }
    value = value * 10 + (*text - '0');
    if (value > std::numeric_limits<int>::max()) {
      return -1;
    }
  }
  return static_cast<int>(value);
}

PNMVAL_CHECKER_END
