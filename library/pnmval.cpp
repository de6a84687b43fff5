// The library's entry points: the input made from the caller's bytes,
// descriptor or path, the copy of the checker for the rules asked for, and
// the result filled in from what the check found.
#include "pnmval.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/messages.hpp"
#include "library/entry.hpp"
#include "library/rule_sets.hpp"
#include "scanner/input.hpp"

static_assert(PNMVAL_MESSAGE_SIZE >= 256, "every message but a long file name's fits");

// The library's error exit, for every copy of the checker: the failure and
// its message recorded in the check's sink, then the jump back to the copy's
// check_with_rules.
void exit_with_error(check_state* state, failure kind, const char* format, ...) {
  failure_sink* const failed = state->sink;
  failed->kind = kind;
  if (pnmval_result* const result = failed->result; result != nullptr) {
    std::va_list arguments;
    va_start(arguments, format);
    int const length = std::vsnprintf(result->message, sizeof result->message, format, arguments);
    va_end(arguments);
    // Every message ends with a line feed, which the result leaves out; one
    // cut short has lost it already.
    std::size_t kept = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (kept >= sizeof result->message) {
      kept = sizeof result->message - 1;
    } else if (kept > 0 && result->message[kept - 1] == '\n') {
      --kept;
    }
    result->message[kept] = '\0';
    result->message_length = kept;
  }
  std::longjmp(failed->jump, 1);
}

namespace {

// This thread's block for the descriptor and path entries: made on its first
// such check, freed by the thread key's destructor when the thread ends, or
// with every other thread's when the library is unloaded (or the process
// ends). None when the key or the block cannot be made.
//
// Each block is allocated with a page before it that holds its place in the
// list of every thread's block, so that the library's destructor finds them
// all: a block of a thread that is still running is not reachable through
// the key from another thread.
struct block_link {
  block_link* previous;
  block_link* next;
};
static_assert(sizeof(block_link) <= input_block_alignment);
pthread_mutex_t blocks_lock = PTHREAD_MUTEX_INITIALIZER;
block_link every_block = {&every_block, &every_block};

pthread_once_t block_key_once = PTHREAD_ONCE_INIT;
pthread_key_t block_key;
bool block_key_made = false;

block_link* link_of(void* block) {
  return reinterpret_cast<block_link*>(static_cast<unsigned char*>(block) - input_block_alignment);
}

// The thread key's destructor: the block of a thread that ends.
void free_block(void* block) {
  block_link* const link = link_of(block);
  pthread_mutex_lock(&blocks_lock);
  link->previous->next = link->next;
  link->next->previous = link->previous;
  pthread_mutex_unlock(&blocks_lock);
  std::free(link);
}

// Set under the lock, as the destructor reads it: the thread that made the
// key need not be one the destructor's thread has synchronised with (a
// thread left running by the engine's caller, say).
void make_block_key() {
  bool const made = pthread_key_create(&block_key, free_block) == 0;
  pthread_mutex_lock(&blocks_lock);
  block_key_made = made;
  pthread_mutex_unlock(&blocks_lock);
}

unsigned char* thread_block() {
  if (pthread_once(&block_key_once, make_block_key) != 0 || !block_key_made) {
    return nullptr;
  }
  void* block = pthread_getspecific(block_key);
  if (block == nullptr) {
    void* const memory = std::aligned_alloc(input_block_alignment, input_block_alignment + input_block_size);
    if (memory == nullptr) {
      return nullptr;
    }
    auto* const link = static_cast<block_link*>(memory);
    block = static_cast<unsigned char*>(memory) + input_block_alignment;
    pthread_mutex_lock(&blocks_lock);
    link->previous = &every_block;
    link->next = every_block.next;
    every_block.next->previous = link;
    every_block.next = link;
    pthread_mutex_unlock(&blocks_lock);
    if (pthread_setspecific(block_key, block) != 0) {
      free_block(block);
      block = nullptr;
    }
  }
  return static_cast<unsigned char*>(block);
}

// When the library is unloaded (dlclose) or the process ends: the key
// deleted, so that no thread's end calls into unloaded code, and every
// thread's block freed.
__attribute__((destructor)) void free_every_block() {
  pthread_mutex_lock(&blocks_lock);
  if (block_key_made) {
    pthread_key_delete(block_key);
    block_key_made = false;
  }
  while (every_block.next != &every_block) {
    block_link* const link = every_block.next;
    every_block.next = link->next;
    std::free(link);
  }
  every_block.previous = &every_block;
  pthread_mutex_unlock(&blocks_lock);
}

}  // namespace

namespace library_entry {

// The number a caller passed for an enum, read as the integer it is. A C
// caller may pass any number, since a C enum is an integer type; a C++ enum
// without a fixed type holds only the values of its enumerators' bits, and
// reading another is undefined (UndefinedBehaviorSanitizer stops there). So
// the parameter's bytes are read, not the enum.
bool rules_known(const pnmval_rules& rules) {
  long long const number = number_of(rules);
  return number == PNMVAL_RULES_STANDARD || number == PNMVAL_RULES_ACCEPT_ZERO || number == PNMVAL_RULES_LONG_LINES;
}

void start_result(pnmval_result* result) {
  if (result == nullptr) {
    return;
  }
  *result = pnmval_result{};
  result->width = -1;
  result->height = -1;
  result->max_value = -1;
  result->line = -1;
}

// A failure that the library words itself.
pnmval_error fail(pnmval_result* result, pnmval_error error, int system_error, const char* format, ...) {
  if (result != nullptr) {
    result->error = error;
    result->system_error = system_error;
    std::va_list arguments;
    va_start(arguments, format);
    int const length = std::vsnprintf(result->message, sizeof result->message, format, arguments);
    va_end(arguments);
    std::size_t const kept = length < 0 ? 0 : static_cast<std::size_t>(length);
    result->message_length = kept < sizeof result->message ? kept : sizeof result->message - 1;
  }
  return error;
}

// Opens `path` read-only for a check, again when a signal cuts the open
// short.
pnmval_error open_path(const char* path, int* descriptor, pnmval_result* result) {
  if (path == nullptr) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the path is null");
  }
  do {
    *descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (*descriptor < 0 && errno == EINTR);
  if (*descriptor < 0) {
    return fail(result, PNMVAL_ERROR_OPEN, errno, PNMVAL_CANNOT_OPEN_FORMAT, path);
  }
  return PNMVAL_OK;
}

// The system's reason for errno `error`, thread-safe.
const char* reason(int error, char* buffer, std::size_t size) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(error, buffer, size);
#else
  return strerror_r(error, buffer, size) == 0 ? buffer : "Unknown error";
#endif
}

pnmval_error run_check(input_stream* stream, pnmval_rules rules, pnmval_result* result) {
  static_assert(std::is_trivially_destructible_v<failure_sink>);
  failure_sink failed;
  failed.result = result;
  bool valid = false;
  switch (rules) {
    case PNMVAL_RULES_ACCEPT_ZERO:
      valid = checker_10::check_with_rules(stream, &failed);
      break;
    case PNMVAL_RULES_LONG_LINES:
      valid = checker_01::check_with_rules(stream, &failed);
      break;
    default:
      valid = checker_00::check_with_rules(stream, &failed);
      break;
  }
  if (result != nullptr) {
    check_record const& record = stream->record;
    result->format = record.format;
    result->width = record.width;
    result->height = record.height;
    result->max_value = record.max_value;
    result->values_expected = record.values_expected;
    result->values_read = valid ? record.values_expected : record.values_read;
  }
  // A verdict that rests on where the input ended is unknown when a read
  // failed there: a short raster, a missing field, even a last token cut
  // short that happens to be in range.
  if (stream->read_error != 0 && stream->ran_out) {
    bool const interrupted = stream->stop_on_signal && stream->read_error == EINTR;
    if (result != nullptr) {
      result->valid = 0;
      result->line = -1;
      // The values before the one the failed read may have cut short.
      result->values_read = stream->record.values_read;
      if (interrupted) {
        return fail(result, PNMVAL_ERROR_INTERRUPTED, EINTR, "Interrupted by a signal");
      }
      char buffer[128];
      return fail(result, PNMVAL_ERROR_READ, stream->read_error, "Read error: %s",
                  reason(stream->read_error, buffer, sizeof buffer));
    }
    return interrupted ? PNMVAL_ERROR_INTERRUPTED : PNMVAL_ERROR_READ;
  }
  if (valid) {
    if (result != nullptr) {
      result->valid = 1;
    }
    return PNMVAL_OK;
  }
  pnmval_error const error = failed.kind;
  if (result != nullptr) {
    result->error = error;
    result->line = stream->record.failure_line;
  }
  return error;
}

void close_descriptor_at_cancel(void* descriptor) { ::close(*static_cast<int*>(descriptor)); }

direct_reads take_off_direct(int descriptor) {
  direct_reads taken;
  taken.descriptor = descriptor;
  taken.flags = fcntl(descriptor, F_GETFL);
  if (taken.flags >= 0 && (taken.flags & O_DIRECT) != 0) {
    taken.taken_off = fcntl(descriptor, F_SETFL, taken.flags & ~O_DIRECT) == 0;
  }
  return taken;
}

void put_back_direct(const direct_reads& taken) {
  if (taken.taken_off) {
    fcntl(taken.descriptor, F_SETFL, taken.flags);
  }
}

}  // namespace library_entry

namespace {

using namespace library_entry;

pnmval_error check_descriptor(int descriptor, pnmval_rules rules, pnmval_result* result) {
  unsigned char* const block = thread_block();
  if (block == nullptr) {
    return fail(result, PNMVAL_ERROR_NO_MEMORY, ENOMEM, "Out of memory: no block of %zu bytes for this thread",
                input_block_size);
  }
  input_stream stream = descriptor_input(descriptor, block);
  return run_check(&stream, rules, result);
}

}  // namespace

pnmval_error library_entry::check_opened(int descriptor, pnmval_rules rules, pnmval_result* result) {
  start_result(result);
  if (!rules_known(rules)) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: unknown rules %lld", number_of(rules));
  }
  return check_descriptor(descriptor, rules, result);
}

extern "C" {

pnmval_error pnmval_check_memory(const void* data, size_t size, pnmval_rules rules, pnmval_result* result) {
  start_result(result);
  if (!rules_known(rules)) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: unknown rules %lld", number_of(rules));
  }
  if (data == nullptr) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the data pointer is null");
  }
  input_stream stream = memory_input(data, size);
  return run_check(&stream, rules, result);
}

pnmval_error pnmval_check_fd(int fd, pnmval_rules rules, pnmval_result* result) {
  start_result(result);
  if (!rules_known(rules)) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: unknown rules %lld", number_of(rules));
  }
  if (fd < 0) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: descriptor %d is negative", fd);
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    int const error = errno;
    char buffer[128];
    return fail(result, PNMVAL_ERROR_ARGUMENT, error, "Bad argument: descriptor %d: %s", fd,
                reason(error, buffer, sizeof buffer));
  }
  direct_reads const direct = take_off_direct(fd);
  pnmval_error const error = check_descriptor(fd, rules, result);
  put_back_direct(direct);
  return error;
}

pnmval_error pnmval_check_path(const char* path, pnmval_rules rules, pnmval_result* result) {
  start_result(result);
  if (!rules_known(rules)) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: unknown rules %lld", number_of(rules));
  }
  int descriptor = -1;
  if (pnmval_error const opened = open_path(path, &descriptor, result); opened != PNMVAL_OK) {
    return opened;
  }
  pnmval_error error = PNMVAL_OK;
  // A thread cancelled in a read closes the file on its way out.
  pthread_cleanup_push(close_descriptor_at_cancel, &descriptor);
  error = check_descriptor(descriptor, rules, result);
  pthread_cleanup_pop(0);
  ::close(descriptor);
  return error;
}

const char* pnmval_error_name(pnmval_error error) {
  switch (number_of(error)) {
    case PNMVAL_OK:
      return "ok";
    case PNMVAL_ERROR_OPEN:
      return "cannot-open";
    case PNMVAL_ERROR_READ:
      return "cannot-read";
    case PNMVAL_ERROR_LINE_TOO_LONG:
      return "line-too-long";
    case PNMVAL_ERROR_FIELD_MISSING:
      return "field-missing";
    case PNMVAL_ERROR_MAGIC_NUMBER:
      return "bad-magic-number";
    case PNMVAL_ERROR_INVALID_FIELD:
      return "invalid-field";
    case PNMVAL_ERROR_MAX_VALUE_BOUND:
      return "max-value-over-bound";
    case PNMVAL_ERROR_SHORT_RASTER:
      return "short-raster";
    case PNMVAL_ERROR_SAMPLE_OVER_MAX:
      return "sample-over-max-value";
    case PNMVAL_ERROR_PBM_DIGIT:
      return "bad-pbm-digit";
    case PNMVAL_ERROR_INVALID_SAMPLE:
      return "invalid-sample";
    case PNMVAL_ERROR_ARGUMENT:
      return "bad-argument";
    case PNMVAL_ERROR_NO_MEMORY:
      return "out-of-memory";
    case PNMVAL_ERROR_LIMIT:
      return "over-limit";
    case PNMVAL_ERROR_INTERRUPTED:
      return "interrupted";
  }
  return "unknown";
}

const char* pnmval_rules_name(pnmval_rules rules) {
  switch (number_of(rules)) {
    case PNMVAL_RULES_STANDARD:
      return "standard";
    case PNMVAL_RULES_ACCEPT_ZERO:
      return "accept-zero";
    case PNMVAL_RULES_LONG_LINES:
      return "long-lines";
  }
  return "unknown";
}

int pnmval_rules_from_name(const char* name, pnmval_rules* rules) {
  if (name == nullptr || rules == nullptr) {
    return 0;
  }
  for (pnmval_rules const candidate : {PNMVAL_RULES_STANDARD, PNMVAL_RULES_ACCEPT_ZERO, PNMVAL_RULES_LONG_LINES}) {
    if (std::strcmp(name, pnmval_rules_name(candidate)) == 0) {
      *rules = candidate;
      return 1;
    }
  }
  return 0;
}

unsigned pnmval_version(void) { return PNMVAL_VERSION; }

const char* pnmval_version_string(void) { return PNMVAL_VERSION_STRING; }

}  // extern "C"
