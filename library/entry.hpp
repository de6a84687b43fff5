// What the library's entry points share: the arguments checked, the result
// started and filled in, and the check run with the copy of the checker
// for the rules asked for.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "pnmval.h"
#include "scanner/input.hpp"

namespace library_entry {

// The number a caller passed for an enum, read as the integer it is. A C
// caller may pass any number, since a C enum is an integer type; a C++ enum
// without a fixed type holds only the values of its enumerators' bits, and
// reading another is undefined (UndefinedBehaviorSanitizer stops there). So
// the parameter's bytes are read, not the enum, as the int a C caller
// passes: the compiler's type for these enums is unsigned, which would make
// -1 read 4294967295.
template <typename Enum>
long long number_of(const Enum& value) {
  std::make_signed_t<std::underlying_type_t<Enum>> number;
  static_assert(sizeof number == sizeof value);
  std::memcpy(&number, &value, sizeof number);
  return static_cast<long long>(number);
}

bool rules_known(const pnmval_rules& rules);
// The result of a check not yet started: nothing read.
void start_result(pnmval_result* result);
// A failure that the library words itself.
__attribute__((format(printf, 4, 5))) pnmval_error fail(pnmval_result* result, pnmval_error error, int system_error,
                                                        const char* format, ...);
// Opens `path` read-only for a check, again when a signal cuts the open
// short: PNMVAL_OK with *descriptor set, or the failure, in `result` too.
pnmval_error open_path(const char* path, int* descriptor, pnmval_result* result);
// The system's reason for errno `error`, thread-safe.
const char* reason(int error, char* buffer, std::size_t size);
// Checks the image on `stream` with `rules` (known) and fills in `result`
// (which may be null).
pnmval_error run_check(input_stream* stream, pnmval_rules rules, pnmval_result* result);
// A descriptor opened with O_DIRECT is read through the page cache for the
// check: O_DIRECT wants reads of whole blocks at aligned offsets into
// aligned memory, which the checker's reads (a few bytes past a header, the
// rest of a raster) are not. The flag is taken off the open file for the
// while and put back after (other descriptors of the same open file see
// the change meanwhile).
struct direct_reads {
  int descriptor = -1;
  int flags = 0;
  bool taken_off = false;
};
direct_reads take_off_direct(int descriptor);
void put_back_direct(const direct_reads& taken);

// The path entry's check of a file that the caller opened itself, read-only
// and without O_DIRECT (pnmval's readers open relative to a folder): the
// same result as pnmval_check_path on its name gives once it has opened it,
// without the descriptor entry's questions about a descriptor it was handed.
pnmval_error check_opened(int descriptor, pnmval_rules rules, pnmval_result* result);

// For pthread_cleanup_push: closes the descriptor at `descriptor` (an int),
// when a thread is cancelled in a check of a file the entry opened.
void close_descriptor_at_cancel(void* descriptor);

}  // namespace library_entry
