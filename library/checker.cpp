// Checkers: contexts owned by the caller (library/context.hpp), and the fed
// check, which runs on a context's fiber.
//
// A fed check runs on the context's fiber (library/fiber.hpp), mapped at
// its first feed: it reads its bytes from an input of pieces
// (scanner/input.hpp), whose source here yields back to
// pnmval_checker_feed each time every byte at hand is taken, and takes the
// next piece when the caller feeds it. So the one copy of the rules checks
// fed images too, and the check keeps nothing of the image but what its own
// frames hold: the token being read, the scanner's counters and the
// header's fields.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/context.hpp"
#include "library/decode.hpp"
#include "library/fiber.hpp"
#include "pnmval.h"
#include "scanner/input.hpp"

namespace pnmval_library {

namespace {

// The fiber's stack: the checker's frames need a few KiB, vsnprintf a few
// more; AddressSanitizer's frames are several times larger.
constexpr std::size_t fiber_stack_size = 256U * 1024U;

// The pieces' source, on the fiber: the piece handed over, after a yield
// back to the caller when none is.
bool next_piece(piece_source* source, input_bytes* stream) {
  auto* const context = static_cast<check_context*>(source);
  if (!context->handed) {
    context->state = feeding::waiting;
    fiber_yield(&context->coroutine, false);
  }
  context->handed = false;
  if (context->finishing) {
    return false;
  }
  stream->first = context->piece;
  stream->next = context->piece;
  stream->end = context->piece + context->piece_size;
  return true;
}

// The fiber's function: one fed check, then the last yield.
void run_fed_check(fiber* self) {
  auto* const context = static_cast<check_context*>(self->owner);
  context->error = run_check(&context->stream, context->rules, &context->result);
  context->state = feeding::done;
  fiber_yield(self, true);
}

// The result of a fed check not yet started, as start_result makes it but
// for the message's bytes after its NUL, which no caller reads: each image
// of a stream of small ones is fed its own check.
void start_fed_result(pnmval_result* result) {
  result->valid = 0;
  result->error = PNMVAL_OK;
  result->system_error = 0;
  result->format = 0;
  result->width = -1;
  result->height = -1;
  result->max_value = -1;
  result->line = -1;
  result->values_expected = 0;
  result->values_read = 0;
  result->message_length = 0;
  result->message[0] = '\0';
}

// Starts a fed check, on the fiber, mapped now if it is not yet; false when
// it cannot be mapped. The fed check reads into the block, so what a
// descriptor's check kept there is dropped.
bool start_fed_check(check_context* context) {
  if (!context->coroutine_made) {
    context->next_piece = next_piece;
    context->coroutine.owner = context;
    if (!fiber_make(&context->coroutine, fiber_stack_size)) {
      return false;
    }
    context->coroutine_made = true;
  }
  drop_kept(context);
  pnmval_library::ready_output(context);
  context->stream = piece_input(context, context->block);
  apply_options(context, &context->stream);
  context->stream.stop_on_signal = false;
  start_fed_result(&context->result);
  context->error = PNMVAL_OK;
  context->handed = false;
  context->finishing = false;
  fiber_start(&context->coroutine, run_fed_check);
  context->state = feeding::waiting;
  return true;
}

pnmval_error no_stack(pnmval_result* result) {
  start_result(result);
  return fail(result, PNMVAL_ERROR_NO_MEMORY, ENOMEM, "Out of memory: no stack of %zu bytes for the fed check",
              fiber_stack_size);
}

// Hands the fiber a piece (none: the end) and runs it until it waits or
// decides.
void hand_over(check_context* context, const unsigned char* piece, std::size_t size, bool end) {
  context->piece = piece;
  context->piece_size = size;
  context->finishing = end;
  context->handed = true;
  fiber_resume(&context->coroutine);
}

// The bytes of the piece that the check took: where it stopped, in the
// piece, or in the block where the fast path joined the piece's first bytes
// to the end of the one before. A failed check may have stopped in bytes of
// the piece before; then none.
std::size_t used_of(const input_stream& stream, const unsigned char* piece, std::size_t size) {
  const unsigned char* at = stream.next;
  if (stream.mirror != nullptr && at >= stream.block && at < stream.block + input_block_size) {
    at = at >= stream.mirror ? stream.mirror_origin + (at - stream.mirror) : piece;
  }
  return at >= piece && at <= piece + size ? static_cast<std::size_t>(at - piece) : 0;
}

// The fed check's result, to its message's NUL.
void copy_result(const check_context* context, pnmval_result* result) {
  if (result != nullptr) {
    pnmval_result const& from = context->result;
    std::memcpy(static_cast<void*>(result), &from, offsetof(pnmval_result, message));
    std::memcpy(result->message, from.message, std::min(from.message_length + 1, sizeof from.message));
  }
}

}  // namespace

pnmval_feed_state feed(check_context* context, const void* data, std::size_t size, std::size_t* used,
                       pnmval_result* result) {
  if (context == nullptr || (data == nullptr && size != 0) || used == nullptr ||
      size > static_cast<std::size_t>(PTRDIFF_MAX)) {
    start_result(result);
    if (context != nullptr && data != nullptr && used != nullptr) {
      fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: size %zu over PTRDIFF_MAX", size);
    } else {
      const char* const what = context == nullptr ? "checker" : data == nullptr ? "data pointer" : "used pointer";
      fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the %s is null", what);
    }
    return PNMVAL_DECIDED;
  }
  if (context->state != feeding::waiting && !start_fed_check(context)) {
    no_stack(result);
    *used = 0;
    return PNMVAL_DECIDED;
  }
  // An empty piece may have no address.
  static unsigned char const nothing = 0;
  auto const* const piece = data != nullptr ? static_cast<const unsigned char*>(data) : &nothing;
  hand_over(context, piece, size, false);
  if (context->state == feeding::waiting) {
    *used = size;
    return PNMVAL_NEED_MORE;
  }
  *used = used_of(context->stream, piece, size);
  copy_result(context, result);
  context->state = feeding::idle;
  return PNMVAL_DECIDED;
}

pnmval_error finish(check_context* context, pnmval_result* result) {
  if (context->state != feeding::waiting && !start_fed_check(context)) {
    return no_stack(result);
  }
  hand_over(context, nullptr, 0, true);
  copy_result(context, result);
  context->state = feeding::idle;
  return context->error;
}

}  // namespace pnmval_library

using namespace pnmval_library;

extern "C" {

void pnmval_checker_options_init(pnmval_checker_options* options) {
  if (options == nullptr) {
    return;
  }
  *options = pnmval_checker_options{};
  options->size = sizeof *options;
  options->rules = PNMVAL_RULES_STANDARD;
}

pnmval_checker* pnmval_checker_new(const pnmval_checker_options* options) {
  pnmval_checker probe;
  if (!set_options(&probe, options)) {
    errno = EINVAL;
    return nullptr;
  }
  check_context* const context = new_context(options);
  if (context == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  return static_cast<pnmval_checker*>(context);
}

void pnmval_checker_free(pnmval_checker* checker) { free_context(checker); }

pnmval_error pnmval_checker_set_output(pnmval_checker* checker, pnmval_output* output) {
  if (checker == nullptr || (output != nullptr && !pnmval_library::output_usable(output))) {
    return PNMVAL_ERROR_ARGUMENT;
  }
  give_up(checker);
  checker->caller_output = output;
  return PNMVAL_OK;
}

void pnmval_checker_reset(pnmval_checker* checker) {
  if (checker != nullptr) {
    give_up(checker);
    drop_kept(checker);
  }
}

pnmval_error pnmval_checker_check_memory(pnmval_checker* checker, const void* data, size_t size,
                                         pnmval_result* result) {
  if (pnmval_error const bad = begin_check(checker, nullptr, result); bad != PNMVAL_OK) {
    return bad;
  }
  pnmval_library::ready_output(checker);
  return check_memory(checker, checker->rules, data, size, result);
}

pnmval_error pnmval_checker_check_fd(pnmval_checker* checker, int fd, pnmval_result* result) {
  if (pnmval_error const bad = begin_check(checker, nullptr, result); bad != PNMVAL_OK) {
    return bad;
  }
  pnmval_library::ready_output(checker);
  return check_fd(checker, checker->rules, fd, result);
}

pnmval_error pnmval_checker_check_path(pnmval_checker* checker, const char* path, pnmval_result* result) {
  return pnmval_checker_check_at(checker, AT_FDCWD, path, result);
}

pnmval_error pnmval_checker_check_at(pnmval_checker* checker, int folder, const char* name, pnmval_result* result) {
  if (pnmval_error const bad = begin_check(checker, nullptr, result); bad != PNMVAL_OK) {
    return bad;
  }
  pnmval_library::ready_output(checker);
  return check_at(checker, checker->rules, folder, name, result);
}

pnmval_feed_state pnmval_checker_feed(pnmval_checker* checker, const void* data, size_t size, size_t* used,
                                      pnmval_result* result) {
  return feed(checker, data, size, used, result);
}

pnmval_error pnmval_checker_finish(pnmval_checker* checker, pnmval_result* result) {
  if (checker == nullptr) {
    return begin_check(checker, nullptr, result);
  }
  return finish(checker, result);
}

pnmval_error pnmval_checker_fail_read(pnmval_checker* checker, int system_error, pnmval_result* result) {
  if (checker == nullptr) {
    return begin_check(checker, nullptr, result);
  }
  // The fields and counts the check had read, then the failed read's verdict.
  finish(checker, result);
  if (result != nullptr) {
    result->valid = 0;
  }
  return fail_read(result, system_error, checker->stop_on_signal);
}

}  // extern "C"
