#include <algorithm>
#include <cinttypes>

#include "builds/build_properties.hpp"
#include "core/decode_output.hpp"
#include "kernels/kernel.hpp"
#include "raster/raster_parts.hpp"
#include "scanner/scanner.hpp"

PNMVAL_CHECKER_BEGIN

namespace {
// After the fast path declines, the token path reads some values before the
// fast path is tried again: few when the fast path had accepted much (a lone
// comment line), twice as many each time it accepts little, up to the most.
// A file that it declines everywhere (a comment after every line, leading
// zeros everywhere) then costs one kernel call that accepts nothing per
// 65536 values, a few percent of the token path's time.
constexpr std::uint64_t fewest_token_path_values = 64;
constexpr std::uint64_t most_token_path_values = 65536;
constexpr std::uint64_t fast_path_worth = 4096;
// At the start of a piece, the values read before the fast path has the
// bytes it looks back on: every value takes two bytes but the last.
constexpr std::uint64_t pieces_token_path_values = ascii_kernel_lookback / 2;

int check_pbm_ascii_token(input_stream* stream, const char* token, std::uint64_t remaining_count) {
  int digit_count = 0;
  for (const char* character = token; *character != '\0'; ++character) {
    if (static_cast<std::uint64_t>(digit_count) == remaining_count) {
      break;
    }
    if (character_is_separator(*character)) {
      continue;
    }
    if (*character != '0' && *character != '1') {
      if (stream->output != nullptr) {
        output_pbm_digits(stream->output, token, static_cast<std::size_t>(digit_count));
      }
      stream->record.values_read += static_cast<std::uint64_t>(digit_count);
      stream->record.failure_line = static_cast<std::int64_t>(stream->line_number);
      exit_with_error(stream, PNMVAL_ERROR_PBM_DIGIT, "invalid character %c in PBM ASCII at line %" PRIu64 "\n",
                      *character, stream->line_number);
    }
    ++digit_count;
  }
  if (stream->output != nullptr) {
    output_pbm_digits(stream->output, token, static_cast<std::size_t>(digit_count));
  }
  return digit_count;
}

int check_ppm_pgm_ascii_token(input_stream* stream, const char* token, int max_value) {
  int const value = convert_string_to_int(token);
  if (value < 0) {
    stream->record.failure_line = static_cast<std::int64_t>(stream->line_number);
    exit_with_error(stream, PNMVAL_ERROR_INVALID_SAMPLE, "invalid value %s in PPM/PGM at line %" PRIu64 "\n", token,
                    stream->line_number);
  }
  if (value > max_value) {
    fail_sample_over_max_value(stream, value, max_value);
  }
  if (stream->output != nullptr) {
    output_value(stream->output, static_cast<unsigned>(value));
  }
  return 1;
}

int check_ascii_token(input_stream* stream, const char* token, int format, int max_value,
                      std::uint64_t remaining_count) {
  if (format == 1) {
    return check_pbm_ascii_token(stream, token, remaining_count);
  }
  if (format == 2 || format == 3) {
    return check_ppm_pgm_ascii_token(stream, token, max_value);
  }
  return 0;
}

}  // namespace

void check_ascii_encoding(input_stream* stream, int format, int max_value, std::uint64_t expected_value_count) {
  char token[token_buffer_size];
  stream->record.values_expected = expected_value_count;
  std::uint64_t counted = 0;
  bool const fast = kernel_in_use().scan_ascii_block != nullptr && input_may_read_ahead(stream);
  std::uint64_t token_path_end = 0;
  std::uint64_t token_path_values = fewest_token_path_values;
  while (counted < expected_value_count) {
    if (fast && counted >= token_path_end) {
      fast_path_stop stop = fast_path_stop::declined;
      std::uint64_t const accepted =
          accept_ascii_blocks(stream, format, max_value, expected_value_count - counted, &stop);
      counted += accepted;
      if (counted >= expected_value_count) {
        return;
      }
      if (stop == fast_path_stop::piece_start) {
        token_path_end = counted + pieces_token_path_values;
      } else {
        token_path_values = accepted >= fast_path_worth ? fewest_token_path_values
                                                        : std::min(2 * token_path_values, most_token_path_values);
        token_path_end = counted + token_path_values;
      }
    }
    stream->record.values_read = counted;
    if (!next_token(stream, token)) {
      fail_value_count(stream, expected_value_count, counted);
    }
    std::uint64_t const remaining_count = expected_value_count - counted;
    counted += static_cast<std::uint64_t>(check_ascii_token(stream, token, format, max_value, remaining_count));
  }
}

PNMVAL_CHECKER_END
