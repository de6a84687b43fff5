/*
 * Turns the header's tokens into numbers, one extractor call per field. The calls share the
 * stream's position, so the caller must make them in field order. A failed check leaves through
 * exit_with_error, and the caller gets no value.
 */
#include "header/header.hpp"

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

PNMVAL_CHECKER_END
