// The library's stateless entry points, each a check on the calling
// thread's context (library/context.hpp) with the call's rules; the names
// of the enums; the version; and the library's error exit.
#include "pnmval.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "core/messages.hpp"
#include "library/context.hpp"
#include "library/failure_sink.hpp"
#include "library/rule_sets.hpp"
#include "scanner/input.hpp"

static_assert(PNMVAL_MESSAGE_SIZE >= 256, "every message but a long file name's fits");

namespace pnmval_internal {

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

}  // namespace pnmval_internal

namespace {

using namespace pnmval_library;

// This thread's context, for the stateless entries: made on its first check
// that reads a descriptor (or when its options are set), freed by the
// thread key's destructor when the thread ends, or with every other
// thread's when the library is unloaded (or the process ends). Until then,
// and when it cannot be made, a stand-in with the default options, which
// no call writes, checks spans in memory.
//
// Each context is one allocation: a page that holds its place in the list
// of every thread's context, so that the library's destructor finds them
// all (a context of a thread that is still running is not reachable through
// the key from another thread), and the context itself, then its block.
struct block_link {
  block_link* previous;
  block_link* next;
};
struct thread_record {
  block_link link;
  pnmval_checker context;
};
static_assert(sizeof(thread_record) <= input_block_alignment);
static_assert(std::is_trivially_destructible_v<pnmval_checker>);
pthread_mutex_t blocks_lock = PTHREAD_MUTEX_INITIALIZER;
block_link every_block = {&every_block, &every_block};

pthread_once_t block_key_once = PTHREAD_ONCE_INIT;
pthread_key_t block_key;
bool block_key_made = false;

pnmval_checker thread_stand_in;

// The thread key's destructor: the context of a thread that ends.
void free_record(void* memory) {
  auto* const link = static_cast<block_link*>(memory);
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
  bool const made = pthread_key_create(&block_key, free_record) == 0;
  pthread_mutex_lock(&blocks_lock);
  block_key_made = made;
  pthread_mutex_unlock(&blocks_lock);
}

bool key_made() { return pthread_once(&block_key_once, make_block_key) == 0 && block_key_made; }

// The thread's context, or the stand-in while it has none.
check_context* thread_context() {
  if (key_made()) {
    if (void* const record = pthread_getspecific(block_key); record != nullptr) {
      return &static_cast<thread_record*>(record)->context;
    }
  }
  return &thread_stand_in;
}

// The thread's context, made now if it has none; null when it cannot be.
check_context* thread_context_made() {
  if (!key_made()) {
    return nullptr;
  }
  if (void* const record = pthread_getspecific(block_key); record != nullptr) {
    return &static_cast<thread_record*>(record)->context;
  }
  void* const memory = std::aligned_alloc(input_block_alignment, input_block_alignment + input_block_size);
  if (memory == nullptr) {
    return nullptr;
  }
  auto* const record = new (memory) thread_record{};
  record->context.block = static_cast<unsigned char*>(memory) + input_block_alignment;
  block_link* const link = &record->link;
  pthread_mutex_lock(&blocks_lock);
  link->previous = &every_block;
  link->next = every_block.next;
  every_block.next->previous = link;
  every_block.next = link;
  pthread_mutex_unlock(&blocks_lock);
  if (pthread_setspecific(block_key, record) != 0) {
    free_record(record);
    return nullptr;
  }
  return &record->context;
}

// When the library is unloaded (dlclose) or the process ends: the key
// deleted, so that no thread's end calls into unloaded code, and every
// thread's context freed.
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

check_context* pnmval_library::this_thread_context() { return thread_context_made(); }

check_context* pnmval_library::ready(check_context* context) {
  if (context->block != nullptr) {
    return context;
  }
  return thread_context_made();
}

extern "C" {

pnmval_error pnmval_check_memory(const void* data, size_t size, pnmval_rules rules, pnmval_result* result) {
  check_context* const context = thread_context();
  if (pnmval_error const bad = begin_check(context, &rules, result); bad != PNMVAL_OK) {
    return bad;
  }
  return check_memory(context, rules, data, size, result);
}

pnmval_error pnmval_check_fd(int fd, pnmval_rules rules, pnmval_result* result) {
  check_context* const context = thread_context();
  if (pnmval_error const bad = begin_check(context, &rules, result); bad != PNMVAL_OK) {
    return bad;
  }
  return check_fd(context, rules, fd, result);
}

}  // extern "C"

namespace {

// The rules by reference: a caller's number that names no rules must not be
// loaded as the enum (begin_check reads its bytes), nor passed on by value.
pnmval_error check_name_at(int folder, const char* name, const pnmval_rules& rules, pnmval_result* result) {
  check_context* const context = thread_context();
  if (pnmval_error const bad = begin_check(context, &rules, result); bad != PNMVAL_OK) {
    return bad;
  }
  return check_at(context, rules, folder, name, result);
}

}  // namespace

extern "C" {

pnmval_error pnmval_check_path(const char* path, pnmval_rules rules, pnmval_result* result) {
  return check_name_at(AT_FDCWD, path, rules, result);
}

pnmval_error pnmval_check_at(int folder, const char* name, pnmval_rules rules, pnmval_result* result) {
  return check_name_at(folder, name, rules, result);
}

void pnmval_result_init(pnmval_result* result) { start_result(result); }

pnmval_error pnmval_open_at(int folder, const char* name, int* fd, pnmval_result* result) {
  start_result(result);
  if (fd == nullptr) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the descriptor pointer is null");
  }
  return open_at(folder, name, fd, result);
}

size_t pnmval_result_message(const pnmval_result* result, const char* name, size_t name_length, char* buffer,
                             size_t size) {
  if (result == nullptr) {
    return 0;
  }
  // The format's text before its %s, then the name; or the result's own.
  static constexpr std::string_view open_format = PNMVAL_CANNOT_OPEN_FORMAT;
  static_assert(open_format.ends_with("%s"));
  std::string_view const parts[2] = {
      number_of(result->error) == PNMVAL_ERROR_OPEN
          ? std::string_view(open_format.data(), open_format.size() - 2)
          : std::string_view(result->message,
                             std::min<std::size_t>(result->message_length, sizeof result->message - 1)),
      number_of(result->error) == PNMVAL_ERROR_OPEN && name != nullptr ? std::string_view(name, name_length)
                                                                       : std::string_view()};
  std::size_t length = 0;
  for (std::string_view const part : parts) {
    if (length < size && !part.empty()) {
      std::size_t const room = size - 1 - length;
      std::memcpy(buffer + length, part.data(), std::min(room, part.size()));
    }
    length += part.size();
  }
  if (size != 0) {
    buffer[std::min(length, size - 1)] = '\0';
  }
  return length;
}

pnmval_error pnmval_folder_failure(pnmval_error error, int system_error, pnmval_result* result) {
  return fail_folder(result, error, system_error);
}

uint64_t pnmval_thread_bytes_read(void) { return bytes_read_on_thread(); }

int pnmval_set_thread_options(const pnmval_checker_options* options) {
  pnmval_checker probe;
  if (!set_options(&probe, options)) {
    return EINVAL;
  }
  // The defaults for a thread that has no context yet are its stand-in's.
  if (options == nullptr && thread_context() == &thread_stand_in) {
    return 0;
  }
  check_context* const context = thread_context_made();
  if (context == nullptr) {
    return ENOMEM;
  }
  set_options(context, options);
  return 0;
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
    case PNMVAL_ERROR_BUFFER:
      return "buffer-too-small";
  }
  return "unknown";
}

const char* pnmval_rules_name(pnmval_rules rules) {
  // Each name is a literal: NUL-terminated.
  return rules_known(rules) ? rule_sets[static_cast<std::size_t>(number_of(rules))].name.data() : "unknown";
}

int pnmval_rules_from_name(const char* name, pnmval_rules* rules) {
  if (name == nullptr || rules == nullptr) {
    return 0;
  }
  for (std::size_t number = 0; number < rule_set_count; ++number) {
    if (rule_sets[number].name == name) {
      *rules = static_cast<pnmval_rules>(number);
      return 1;
    }
  }
  return 0;
}

unsigned pnmval_version(void) { return PNMVAL_VERSION; }

const char* pnmval_version_string(void) { return PNMVAL_VERSION_STRING; }

}  // extern "C"
