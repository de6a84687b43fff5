// Checkers: the rules, the limits, the block and the stack that checks
// need between calls, owned by the caller.
//
// A fed check runs on the checker's fiber (library/fiber.hpp): it reads
// its bytes from an input of pieces (scanner/input.hpp), whose source here
// yields back to pnmval_checker_feed each time every byte at hand is taken,
// and takes the next piece when the caller feeds it. So the checker's one
// copy of the rules checks fed images too, and the check keeps nothing of
// the image but what its own frames hold: the token being read, the
// scanner's counters and the header's fields.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/messages.hpp"
#include "library/entry.hpp"
#include "library/fiber.hpp"
#include "pnmval.h"
#include "scanner/input.hpp"

using namespace library_entry;

namespace {

// The fiber's stack: the checker's frames need a few KiB, vsnprintf a few
// more; AddressSanitizer's frames are several times larger.
constexpr std::size_t fiber_stack_size = 256U * 1024U;

// Where a fed check stands.
enum class feeding {
  idle,     // none in progress
  waiting,  // waiting for the next piece, on the fiber
  done,     // decided: the fiber's last yield
};

// The options as version 1.2 knows them, from the `size` bytes a caller
// gave.
bool read_options(const pnmval_checker_options* given, pnmval_checker_options* options) {
  pnmval_checker_options_init(options);
  if (given == nullptr) {
    return true;
  }
  std::size_t size = 0;
  std::memcpy(&size, given, sizeof size);
  if (size < sizeof(pnmval_checker_options)) {
    return false;
  }
  std::memcpy(options, given, sizeof *options);
  options->size = sizeof *options;
  return rules_known(options->rules);
}

}  // namespace

struct pnmval_checker : piece_source {
  pnmval_rules rules = PNMVAL_RULES_STANDARD;
  bool stop_on_signal = false;
  image_limits limits;
  bool limited = false;
  unsigned char* block = nullptr;
  fiber coroutine;

  // The fed check.
  feeding state = feeding::idle;
  input_stream stream;
  pnmval_result result;
  pnmval_error error = PNMVAL_OK;
  // The piece handed to the fiber, when `handed`; none at the end.
  const unsigned char* piece = nullptr;
  std::size_t piece_size = 0;
  bool handed = false;
  bool finishing = false;

  // What a descriptor's check read past its image: the bytes at hand in the
  // block, and whether that descriptor's input had ended.
  int kept_descriptor = -1;
  dev_t kept_device = 0;
  ino_t kept_inode = 0;
  const unsigned char* kept_next = nullptr;
  const unsigned char* kept_end = nullptr;
  bool kept_at_end = false;
};

namespace {

const image_limits* limits_of(const pnmval_checker* checker) { return checker->limited ? &checker->limits : nullptr; }

// The pieces' source, on the fiber: the piece handed over, after a yield
// back to the caller when none is.
bool next_piece(piece_source* source, input_bytes* stream) {
  auto* const checker = static_cast<pnmval_checker*>(source);
  if (!checker->handed) {
    checker->state = feeding::waiting;
    fiber_yield(&checker->coroutine, false);
  }
  checker->handed = false;
  if (checker->finishing) {
    return false;
  }
  stream->first = checker->piece;
  stream->next = checker->piece;
  stream->end = checker->piece + checker->piece_size;
  return true;
}

// The fiber's function: one fed check, then the last yield.
void run_fed_check(fiber* self) {
  auto* const checker = static_cast<pnmval_checker*>(self->owner);
  checker->error = run_check(&checker->stream, checker->rules, &checker->result);
  checker->state = feeding::done;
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

void start_fed_check(pnmval_checker* checker) {
  checker->stream = piece_input(checker, checker->block);
  checker->stream.limits = limits_of(checker);
  start_fed_result(&checker->result);
  checker->error = PNMVAL_OK;
  checker->handed = false;
  checker->finishing = false;
  fiber_start(&checker->coroutine, run_fed_check);
  checker->state = feeding::waiting;
}

void drop_kept(pnmval_checker* checker) {
  checker->kept_descriptor = -1;
  checker->kept_next = nullptr;
  checker->kept_end = nullptr;
}

void give_up(pnmval_checker* checker) {
  // The fiber is started afresh for the next fed check; its frames hold
  // nothing to free.
  checker->state = feeding::idle;
  checker->handed = false;
}

// Hands the fiber a piece (none: the end) and runs it until it waits or
// decides.
void hand_over(pnmval_checker* checker, const unsigned char* piece, std::size_t size, bool end) {
  checker->piece = piece;
  checker->piece_size = size;
  checker->finishing = end;
  checker->handed = true;
  fiber_resume(&checker->coroutine);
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
void copy_result(const pnmval_checker* checker, pnmval_result* result) {
  if (result != nullptr) {
    pnmval_result const& from = checker->result;
    std::memcpy(static_cast<void*>(result), &from, offsetof(pnmval_result, message));
    std::memcpy(result->message, from.message, std::min(from.message_length + 1, sizeof from.message));
  }
}

pnmval_error bad_checker(pnmval_result* result) {
  start_result(result);
  return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the checker is null");
}

}  // namespace

extern "C" {

void pnmval_checker_options_init(pnmval_checker_options* options) {
  if (options == nullptr) {
    return;
  }
  *options = pnmval_checker_options{};
  options->size = sizeof *options;
  options->rules = PNMVAL_RULES_STANDARD;
}

pnmval_checker* pnmval_checker_new(const pnmval_checker_options* given) {
  pnmval_checker_options options;
  if (!read_options(given, &options)) {
    errno = EINVAL;
    return nullptr;
  }
  void* const memory = std::malloc(sizeof(pnmval_checker));
  if (memory == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* const checker = new (memory) pnmval_checker;
  checker->next_piece = next_piece;
  checker->coroutine.owner = checker;
  checker->rules = options.rules;
  checker->stop_on_signal = (options.flags & PNMVAL_CHECKER_STOP_ON_SIGNAL) != 0;
  checker->limits.width = options.max_width;
  checker->limits.height = options.max_height;
  checker->limits.values = options.max_values;
  checker->limits.raster_bytes = options.max_raster_bytes;
  checker->limited =
      options.max_width != 0 || options.max_height != 0 || options.max_values != 0 || options.max_raster_bytes != 0;
  checker->block = static_cast<unsigned char*>(std::aligned_alloc(input_block_alignment, input_block_size));
  if (checker->block == nullptr || !fiber_make(&checker->coroutine, fiber_stack_size)) {
    pnmval_checker_free(checker);
    errno = ENOMEM;
    return nullptr;
  }
  return checker;
}

void pnmval_checker_free(pnmval_checker* checker) {
  if (checker == nullptr) {
    return;
  }
  fiber_free(&checker->coroutine);
  std::free(checker->block);
  static_assert(std::is_trivially_destructible_v<input_stream>);
  checker->~pnmval_checker();
  std::free(checker);
}

void pnmval_checker_reset(pnmval_checker* checker) {
  if (checker != nullptr) {
    give_up(checker);
    drop_kept(checker);
  }
}

pnmval_error pnmval_checker_check_memory(pnmval_checker* checker, const void* data, size_t size,
                                         pnmval_result* result) {
  if (checker == nullptr) {
    return bad_checker(result);
  }
  give_up(checker);
  start_result(result);
  if (data == nullptr) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the data pointer is null");
  }
  input_stream stream = memory_input(data, size);
  stream.limits = limits_of(checker);
  return run_check(&stream, checker->rules, result);
}

pnmval_error pnmval_checker_check_fd(pnmval_checker* checker, int fd, pnmval_result* result) {
  if (checker == nullptr) {
    return bad_checker(result);
  }
  give_up(checker);
  start_result(result);
  if (fd < 0) {
    drop_kept(checker);
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: descriptor %d is negative", fd);
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    int const error = errno;
    drop_kept(checker);
    char buffer[128];
    return fail(result, PNMVAL_ERROR_ARGUMENT, error, "Bad argument: descriptor %d: %s", fd,
                reason(error, buffer, sizeof buffer));
  }
  input_stream stream = descriptor_input(fd, checker->block);
  if (checker->kept_descriptor == fd && checker->kept_device == status.st_dev && checker->kept_inode == status.st_ino) {
    stream.next = checker->kept_next;
    stream.end = checker->kept_end;
    stream.at_end = checker->kept_at_end;
  }
  stream.limits = limits_of(checker);
  stream.exact_end = true;
  stream.stop_on_signal = checker->stop_on_signal;
  direct_reads const direct = take_off_direct(fd);
  pnmval_error const error = run_check(&stream, checker->rules, result);
  put_back_direct(direct);
  // What the check read past the image, for the next check of this
  // descriptor; nothing of a check that failed, which may have stopped
  // anywhere.
  if (error == PNMVAL_OK) {
    checker->kept_descriptor = fd;
    checker->kept_device = status.st_dev;
    checker->kept_inode = status.st_ino;
    checker->kept_next = stream.next;
    checker->kept_end = stream.end;
    checker->kept_at_end = stream.at_end;
  } else {
    drop_kept(checker);
  }
  return error;
}

pnmval_error pnmval_checker_check_path(pnmval_checker* checker, const char* path, pnmval_result* result) {
  if (checker == nullptr) {
    return bad_checker(result);
  }
  give_up(checker);
  drop_kept(checker);
  start_result(result);
  int descriptor = -1;
  if (pnmval_error const opened = open_path(path, &descriptor, result); opened != PNMVAL_OK) {
    return opened;
  }
  input_stream stream = descriptor_input(descriptor, checker->block);
  stream.limits = limits_of(checker);
  stream.stop_on_signal = checker->stop_on_signal;
  pnmval_error error = PNMVAL_OK;
  // A thread cancelled in a read closes the file on its way out.
  pthread_cleanup_push(close_descriptor_at_cancel, &descriptor);
  error = run_check(&stream, checker->rules, result);
  pthread_cleanup_pop(0);
  ::close(descriptor);
  return error;
}

pnmval_feed_state pnmval_checker_feed(pnmval_checker* checker, const void* data, size_t size, size_t* used,
                                      pnmval_result* result) {
  if (checker == nullptr || (data == nullptr && size != 0) || used == nullptr) {
    start_result(result);
    const char* const what = checker == nullptr ? "checker" : data == nullptr ? "data pointer" : "used pointer";
    fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the %s is null", what);
    return PNMVAL_DECIDED;
  }
  if (checker->state != feeding::waiting) {
    start_fed_check(checker);
  }
  // An empty piece may have no address.
  static unsigned char const nothing = 0;
  auto const* const piece = data != nullptr ? static_cast<const unsigned char*>(data) : &nothing;
  hand_over(checker, piece, size, false);
  if (checker->state == feeding::waiting) {
    *used = size;
    return PNMVAL_NEED_MORE;
  }
  *used = used_of(checker->stream, piece, size);
  copy_result(checker, result);
  checker->state = feeding::idle;
  return PNMVAL_DECIDED;
}

pnmval_error pnmval_checker_finish(pnmval_checker* checker, pnmval_result* result) {
  if (checker == nullptr) {
    return bad_checker(result);
  }
  if (checker->state != feeding::waiting) {
    start_fed_check(checker);
  }
  hand_over(checker, nullptr, 0, true);
  copy_result(checker, result);
  checker->state = feeding::idle;
  return checker->error;
}

}  // extern "C"
