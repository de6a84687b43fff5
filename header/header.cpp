#include "header/header.hpp"

#include <cstdint>

#include "builds/build_properties.hpp"
#include "scanner/scanner.hpp"

PNMVAL_CHECKER_BEGIN

void extract_next_token(input_stream* stream, char* token, const char* field_name) {
  if (!next_token(stream, token)) {
    exit_with_error(stream, PNMVAL_ERROR_FIELD_MISSING, "Value %s is missing\n", field_name);
  }
}

int extract_format(input_stream* stream) {
  char token[token_buffer_size];
  extract_next_token(stream, token, "format");
  if (token[0] != 'P') {
    exit_with_error(stream, PNMVAL_ERROR_MAGIC_NUMBER, "First byte equal to %c and not P\n", token[0]);
  }
  // For a one-character token this is its NUL, which the message carries.
  if (token[1] < '1' || token[1] > '6') {
    exit_with_error(stream, PNMVAL_ERROR_MAGIC_NUMBER, "Second byte equal to %c and not 1, 2, 3, 4, 5 or 6\n",
                    token[1]);
  }
  // The range check above keeps this within 1 to 6: '5' gives 5.
  return token[1] - '0';
}

int extract_int_value(input_stream* stream, const char* field_name) {
  char token[token_buffer_size];
  extract_next_token(stream, token, field_name);
  int const value = convert_string_to_int(token);
  // A negative result fails in either build; 0 passes only where accept_zero is set.
  if (value > 0 || (accept_zero && value == 0)) {
    return value;
  }
  // No return follows, so this call must not come back.
  exit_with_error(stream, PNMVAL_ERROR_INVALID_FIELD, "Invalid %s %s\n", field_name, token);
}

int extract_max_value(input_stream* stream, int format) {
  // P1 and P4 return before any read: taking a token here would consume raster bytes.
  if (format != 2 && format != 3 && format != 5 && format != 6) {
    return 1;
  }
  int const max_value = extract_int_value(stream, "max value");
  if (max_value > max_value_upper_bound) {
    exit_with_error(stream, PNMVAL_ERROR_MAX_VALUE_BOUND, "Max value %d superior to allowed upper bound %d\n",
                    max_value, max_value_upper_bound);
  }
  return max_value;
}

namespace {

// The bytes at hand from `at` up to `end`, taken as the scanner takes
// them; `end` is set so that no line among them can go over the limit
// (read_common_header). Each line feed taken is counted, and where the line
// after it starts is kept, for the scanner's counters.
struct common_reader {
  const unsigned char* at;
  const unsigned char* end;
  std::uint64_t line_feeds;
  const unsigned char* line_start;

  bool separator_at_hand() const { return at != end && character_is_separator(static_cast<char>(*at)); }

  // Takes the separator at `at`.
  void take_separator() {
    if (character_is_end_of_line(static_cast<char>(*at))) {
      ++line_feeds;
      line_start = at + 1;
    }
    ++at;
  }

  // The separators before a token, line feeds included.
  void skip_separators() {
    while (separator_at_hand()) {
      take_separator();
    }
  }

  // A token of one to nine digits (below 10^9, so no int wraps), ended by
  // a separator, which is taken with it, as the scanner takes it.
  bool number(int* value) {
    skip_separators();
    const unsigned char* const first = at;
    // At most nine digits are read: a tenth, no separator, ends the path.
    const unsigned char* const stop = end - first > 9 ? first + 9 : end;
    int number = 0;
    while (at != stop) {
      auto const digit = static_cast<unsigned>(*at) - static_cast<unsigned>('0');
      if (digit > 9) {
        break;
      }
      number = number * 10 + static_cast<int>(digit);
      ++at;
    }
    if (at == first || !separator_at_hand()) {
      return false;
    }
    take_separator();
    *value = number;
    return true;
  }
};

// What extract_int_value accepts of a number.
bool valid_field(int value) { return value > 0 || (accept_zero && value == 0); }

}  // namespace

bool read_common_header(input_stream* stream, check_record* record) {
  // The line the scanner is on may take line_limit bytes in all: a header
  // within what is left of it has no line over the limit. Past the limit
  // (the long-lines build's end of tokens), the scanner decides.
  std::uint32_t const count = stream->character_count_in_line;
  if (count >= line_limit) {
    return false;
  }
  const unsigned char* const start = stream->next;
  auto const at_hand = static_cast<std::size_t>(stream->end - start);
  std::size_t const room = line_limit - count;
  common_reader read{start, start + (at_hand < room ? at_hand : room), 0, nullptr};
  // The magic number: "P", a digit 1 to 6, a separator. A '#' that would
  // open a comment line is no separator, and no digit: it ends this path.
  read.skip_separators();
  if (read.end - read.at < 3 || read.at[0] != 'P' || read.at[1] < '1' || read.at[1] > '6' ||
      !character_is_separator(static_cast<char>(read.at[2]))) {
    return false;
  }
  int const format = read.at[1] - '0';
  read.at += 2;
  read.take_separator();
  int width = 0;
  int height = 0;
  int max_value = 1;
  if (!read.number(&width) || !valid_field(width) || !read.number(&height) || !valid_field(height)) {
    return false;
  }
  if (format != 1 && format != 4 &&
      (!read.number(&max_value) || !valid_field(max_value) || max_value > max_value_upper_bound)) {
    return false;
  }
  stream->next = read.at;
  stream->line_number += read.line_feeds;
  stream->character_count_in_line = read.line_feeds != 0 ? static_cast<std::uint32_t>(read.at - read.line_start)
                                                         : count + static_cast<std::uint32_t>(read.at - start);
  record->format = format;
  record->width = width;
  record->height = height;
  record->max_value = max_value;
  return true;
}

PNMVAL_CHECKER_END
