// What a check has found so far, apart from the bytes it reads: the
// scanner's counters, the header fields and value counts, and where a
// failure goes. The error exit is declared here too, so that every layer of
// the checker fails through this floor and none includes the one that runs
// the check.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/failure.hpp"

namespace pnmval_internal {

// Where the error exit hands a failure: each runner of the check defines
// it (the twelve programs: the descriptor to close; the library: the jump
// back to its entry and the result to fill in). The checker only passes it
// on.
struct failure_sink;
// Where a decoding check puts the values it has checked
// (core/decode_output.hpp).
struct decode_output;

// The header fields read so far (-1, and format 0, until read) and the
// raster's values: expected, and read and found in range.
struct check_record {
  int format = 0;
  int width = -1;
  int height = -1;
  int max_value = -1;
  std::uint64_t values_expected = 0;
  std::uint64_t values_read = 0;
  // The line that the failure's message names, -1 when it names none:
  // written where the message is made.
  std::int64_t failure_line = -1;
};

// The largest image a check accepts, as its header gives it: 0 for no
// limit. Raster bytes are those of a binary raster (P4, P5, P6).
struct image_limits {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t values = 0;  // pixels times samples
  std::uint64_t raster_bytes = 0;
};

struct check_state {
  // The scanner's counters, which run on from token to token. Line feeds
  // read so far by the scanner: the 0-based number of the line it is on.
  // 64 bits, because a hostile raster may hold more than 2^31 blank or
  // comment lines; one byte per line feed cannot reach 2^64.
  std::uint64_t line_number = 0;
  // Bytes read on the current line. Only a line feed resets it; in the
  // long-lines build, once past the limit it stays there for the rest of
  // the file.
  std::uint32_t character_count_in_line = 0;

  check_record record;
  failure_sink* sink = nullptr;
  // None: no limit.
  const image_limits* limits = nullptr;
  // None: the check decodes nothing.
  decode_output* output = nullptr;
};

// The library leaves a failed check by longjmp, over the checker's frames:
// sound only while what they hold needs no destructor.
static_assert(std::is_trivially_destructible_v<check_state>);

// Ends the check of `state` (none before the file is open) with a
// printf-formatted message, which ends with its own line feed. Each runner
// of the check links the definition it needs: the twelve programs write the
// message to standard error (only in the diagnostics build), close the file
// and end the process with status 1; the library records the failure and
// goes back to the call that started the check.
[[noreturn]] __attribute__((format(printf, 3, 4))) void exit_with_error(check_state* state, failure kind,
                                                                        const char* format, ...);

}  // namespace pnmval_internal
