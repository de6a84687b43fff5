// The one check context behind every entry of the library.
//
// A context holds what checks need between calls: the rules and the limits
// and flags (pnmval_checker_options), the block that a descriptor is read
// into, what a descriptor's check read past its image, and the stack that a
// fed check runs on, mapped at the first feed. A checker
// (pnmval_checker_new) is a context of its own; the stateless entries
// (pnmval_check_memory, _fd, _path, _at) are the calling thread's context,
// with the rules of each call: so whatever a context gains, an option, a
// limit or an output, reaches every entry, and the arguments are checked,
// and a result started, in one place (`begin_check`).
//
// A check on a context runs on the caller's stack; the context itself is
// used by one thread at a time. The thread's context is made on that
// thread's first call that needs its block or sets its options, and freed
// when the thread ends (library/pnmval.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/decode_output.hpp"
#include "library/fiber.hpp"
#include "pnmval.h"
#include "scanner/input.hpp"

namespace pnmval_library {

// The checker's inside: the input, the fiber, the check's state.
using namespace pnmval_internal;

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

// Where a fed check stands.
enum class feeding {
  idle,     // none in progress
  waiting,  // waiting for the next piece, on the fiber
  done,     // decided: the fiber's last yield
};

// What a descriptor's check read past its image, and where that check left
// the descriptor: the bytes at hand in the block apply to the next check
// only while the descriptor is still there.
struct kept_bytes {
  int descriptor = -1;
  dev_t device = 0;
  ino_t inode = 0;
  // On a file that can seek: the descriptor's offset, and the file's size,
  // at the end of the check; -1 for a pipe, a FIFO, a socket or a terminal,
  // which a check reads as a stream and none can move.
  off_t offset = -1;
  off_t file_size = -1;
  const unsigned char* next = nullptr;
  const unsigned char* end = nullptr;
  bool at_end = false;
};

struct check_context : piece_source {
  // The options (pnmval_checker_options): a thread's context takes each
  // call's rules instead of its own.
  pnmval_rules rules = PNMVAL_RULES_STANDARD;
  bool stop_on_signal = false;
  image_limits limits;
  bool limited = false;
  // A checker's: a descriptor's check keeps what it read past its image,
  // and stops on the byte after it (input_bytes::exact_end). The stateless
  // entries check from where the descriptor stands, every call.
  bool keeps_bytes = false;

  // input_block_size bytes, aligned to input_block_alignment: a checker's
  // made with it; none in the stand-in for a thread that has no context yet
  // (see ready).
  unsigned char* block = nullptr;
  kept_bytes kept;

  // The fed check: its stack, mapped at the first feed.
  fiber coroutine;
  bool coroutine_made = false;
  feeding state = feeding::idle;
  input_stream stream;
  pnmval_result result;
  pnmval_error error = PNMVAL_OK;
  // The piece handed to the fiber, when `handed`; none at the end.
  const unsigned char* piece = nullptr;
  std::size_t piece_size = 0;
  bool handed = false;
  bool finishing = false;

  // What the checks on this context decode into (core/decode_output.hpp);
  // none: they only check. A checker's is made from the caller's output
  // (pnmval_checker_set_output) at the start of each check
  // (library/decode.cpp); a stateless decoding entry sets the thread's for
  // the call.
  decode_output* output = nullptr;
  pnmval_output* caller_output = nullptr;
  decode_output decoding;
};

// The size of version 1.2's options, the first: what every caller gives
// at least.
inline constexpr std::size_t options_size_1_2 =
    offsetof(pnmval_checker_options, max_raster_bytes) + sizeof(std::uint64_t);

// Sets `context`'s options from the `size` bytes a caller gave (NULL: the
// defaults); false, the context unchanged, for unknown rules, a size below
// version 1.2's or bytes past today's options that are not zero.
bool set_options(check_context* context, const pnmval_checker_options* given);

// What the calling thread's checks of descriptors have read, counted as the
// reads return (pnmval_thread_bytes_read).
std::uint64_t bytes_read_on_thread();

// A context with its options and a block of its own, for a checker; null
// when it cannot be allocated. Freed by free_context.
check_context* new_context(const pnmval_checker_options* options);
void free_context(check_context* context);
// Gives up a fed check in progress.
void give_up(check_context* context);
void drop_kept(check_context* context);

// The result of a check not yet started: nothing read.
void start_result(pnmval_result* result);
// A failure that the library words itself.
__attribute__((format(printf, 4, 5))) pnmval_error fail(pnmval_result* result, pnmval_error error, int system_error,
                                                        const char* format, ...);
// "Read error: REASON", or "Interrupted by a signal" for EINTR where the
// context stops on a signal, into a result whose header fields stay.
pnmval_error fail_read(pnmval_result* result, int system_error, bool stop_on_signal);
// A front end's folder that cannot be opened or read, or one named where a
// file is checked: the result of pnmval_folder_failure.
pnmval_error fail_folder(pnmval_result* result, pnmval_error error, int system_error);

// The one start of every check: the result started, any fed check in
// progress given up, and what every entry is handed checked, in one order:
// the context (a null checker), then the rules that a stateless entry names
// (null for a checker's own; a thread's context then takes them). On a
// failure, the result holds it.
pnmval_error begin_check(check_context* context, const pnmval_rules* rules, pnmval_result* result);

// The context with its block, for a check that reads a descriptor: a
// checker itself; for the stand-in of a thread that has no context yet, the
// thread's, made now (library/pnmval.cpp). Null when it cannot be made.
check_context* ready(check_context* context);

// The calling thread's context, made now if it has none; null when it
// cannot be made.
check_context* this_thread_context();

// The context's options (and output) on a fresh input.
void apply_options(const check_context* context, input_stream* stream);
// Checks the image on `stream` with `rules` (known) and fills in `result`
// (which may be null).
pnmval_error run_check(input_stream* stream, pnmval_rules rules, pnmval_result* result);

// The checks on a context after begin_check, with `rules`.
pnmval_error check_memory(check_context* context, pnmval_rules rules, const void* data, std::size_t size,
                          pnmval_result* result);
pnmval_error check_fd(check_context* context, pnmval_rules rules, int fd, pnmval_result* result);
// Opens `name` relative to `folder` read-only for a check, again when a
// signal cuts the open short: PNMVAL_OK with *descriptor set, or the
// failure, in `result` too.
pnmval_error open_at(int folder, const char* name, int* descriptor, pnmval_result* result);
// `folder` a descriptor of a folder, or AT_FDCWD: `name` is opened
// relative to it, as openat(2) does; pnmval_check_path is AT_FDCWD's.
pnmval_error check_at(check_context* context, pnmval_rules rules, int folder, const char* name, pnmval_result* result);

// A fed check (library/checker.cpp).
pnmval_feed_state feed(check_context* context, const void* data, std::size_t size, std::size_t* used,
                       pnmval_result* result);
pnmval_error finish(check_context* context, pnmval_result* result);

}  // namespace pnmval_library

// The public handle of a checker is its context.
struct pnmval_checker : pnmval_library::check_context {};
