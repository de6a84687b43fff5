// The checks on a context: the arguments checked and the result started
// once, the input made from the caller's bytes, descriptor or name, the
// copy of the checker for the rules, and the result filled in from what the
// check found.
#include "library/context.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/messages.hpp"
#include "library/failure_sink.hpp"
#include "library/rule_sets.hpp"

namespace pnmval_library {

namespace {

thread_local std::uint64_t thread_bytes_read = 0;

// The system's reason for errno `error`, thread-safe.
const char* reason(int error, char* buffer, std::size_t size) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(error, buffer, size);
#else
  return strerror_r(error, buffer, size) == 0 ? buffer : "Unknown error";
#endif
}

}  // namespace

std::uint64_t bytes_read_on_thread() { return thread_bytes_read; }

pnmval_error run_check(input_stream* stream, pnmval_rules rules, pnmval_result* result) {
  static_assert(std::is_trivially_destructible_v<failure_sink>);
  failure_sink failed;
  failed.result = result;
  // Known: every entry checked the number.
  bool const valid = rule_sets[static_cast<std::size_t>(number_of(rules))].check(stream, &failed);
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
    if (result != nullptr) {
      // The values before the one the failed read may have cut short.
      result->values_read = stream->record.values_read;
    }
    return fail_read(result, stream->read_error, stream->stop_on_signal);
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

void apply_options(const check_context* context, input_stream* stream) {
  stream->limits = context->limited ? &context->limits : nullptr;
  stream->stop_on_signal = context->stop_on_signal;
  stream->output = context->output;
}

namespace {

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

// For pthread_cleanup_push: closes the descriptor at `descriptor` (an int),
// when a thread is cancelled in a check of a file the entry opened.
void close_descriptor_at_cancel(void* descriptor) { ::close(*static_cast<int*>(descriptor)); }

pnmval_error no_block(pnmval_result* result) {
  return fail(result, PNMVAL_ERROR_NO_MEMORY, ENOMEM, "Out of memory: no block of %zu bytes for this thread",
              input_block_size);
}

// Where the descriptor stands after a check: its offset and its file's
// size on a file that can seek, else -1 for both.
void note_position(int fd, const struct stat& status, kept_bytes* kept) {
  kept->offset = -1;
  kept->file_size = -1;
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
    off_t const offset = lseek(fd, 0, SEEK_CUR);
    struct stat now {};
    if (offset >= 0 && fstat(fd, &now) == 0) {
      kept->offset = offset;
      kept->file_size = now.st_size;
    }
  }
}

// Whether the bytes kept for `fd` are still those at its position: the same
// descriptor of the same file, which, if it can seek, is at the offset the
// check left it and still holds every byte up to there (no lseek, no
// reopen, no truncation since).
bool kept_apply(const kept_bytes& kept, int fd, const struct stat& status) {
  if (kept.descriptor != fd || kept.device != status.st_dev || kept.inode != status.st_ino) {
    return false;
  }
  if (kept.offset < 0) {
    return !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
  }
  return lseek(fd, 0, SEEK_CUR) == kept.offset && status.st_size >= kept.offset;
}

}  // namespace

bool rules_known(const pnmval_rules& rules) {
  long long const number = number_of(rules);
  return number >= 0 && static_cast<unsigned long long>(number) < rule_set_count;
}

bool set_options(check_context* context, const pnmval_checker_options* given) {
  pnmval_checker_options options;
  pnmval_checker_options_init(&options);
  if (given != nullptr) {
    // The caller's struct grows by its size: the fields it holds are read,
    // the rest keep their defaults; a larger struct than this library's is
    // taken when its tail, the fields of a later version, is all zero (each
    // one's default).
    std::size_t size = 0;
    std::memcpy(&size, given, sizeof size);
    if (size < options_size_1_2) {
      return false;
    }
    auto const* const bytes = reinterpret_cast<const unsigned char*>(given);
    for (std::size_t at = sizeof options; at < size; ++at) {
      if (bytes[at] != 0) {
        return false;
      }
    }
    std::memcpy(&options, given, size < sizeof options ? size : sizeof options);
    options.size = sizeof options;
  }
  if (!rules_known(options.rules)) {
    return false;
  }
  context->rules = options.rules;
  context->stop_on_signal = (options.flags & PNMVAL_CHECKER_STOP_ON_SIGNAL) != 0;
  context->limits.width = options.max_width;
  context->limits.height = options.max_height;
  context->limits.values = options.max_values;
  context->limits.raster_bytes = options.max_raster_bytes;
  context->limited =
      options.max_width != 0 || options.max_height != 0 || options.max_values != 0 || options.max_raster_bytes != 0;
  return true;
}

check_context* new_context(const pnmval_checker_options* options) {
  void* const memory = std::malloc(sizeof(pnmval_checker));
  if (memory == nullptr) {
    return nullptr;
  }
  check_context* const context = new (memory) pnmval_checker;
  context->keeps_bytes = true;
  context->block = static_cast<unsigned char*>(std::aligned_alloc(input_block_alignment, input_block_size));
  if (context->block == nullptr) {
    free_context(context);
    return nullptr;
  }
  // Checked by the caller already; here for the options alone.
  set_options(context, options);
  return context;
}

void free_context(check_context* context) {
  if (context == nullptr) {
    return;
  }
  fiber_free(&context->coroutine);
  std::free(context->block);
  static_assert(std::is_trivially_destructible_v<input_stream>);
  auto* const checker = static_cast<pnmval_checker*>(context);
  checker->~pnmval_checker();
  std::free(checker);
}

void give_up(check_context* context) {
  // The fiber is started afresh for the next fed check; its frames hold
  // nothing to free.
  context->state = feeding::idle;
  context->handed = false;
}

void drop_kept(check_context* context) {
  if (context->keeps_bytes) {
    context->kept = kept_bytes{};
  }
}

void start_result(pnmval_result* result) {
  if (result == nullptr) {
    return;
  }
  // Field by field: the message's room (256 bytes) is not cleared, as
  // clearing it would cost a small image's check a tenth of its time; the
  // message is empty, its first byte the NUL.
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

pnmval_error fail(pnmval_result* result, pnmval_error error, int system_error, const char* format, ...) {
  if (result != nullptr) {
    result->valid = 0;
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

pnmval_error fail_read(pnmval_result* result, int system_error, bool stop_on_signal) {
  if (result != nullptr) {
    result->line = -1;
  }
  if (stop_on_signal && system_error == EINTR) {
    return fail(result, PNMVAL_ERROR_INTERRUPTED, EINTR, "Interrupted by a signal");
  }
  char buffer[128];
  return fail(result, PNMVAL_ERROR_READ, system_error, "Read error: %s", reason(system_error, buffer, sizeof buffer));
}

pnmval_error fail_folder(pnmval_result* result, pnmval_error error, int system_error) {
  start_result(result);
  if (error == PNMVAL_ERROR_READ && system_error == EISDIR) {
    return fail(result, error, system_error, "Is a directory");
  }
  if (error != PNMVAL_ERROR_OPEN && error != PNMVAL_ERROR_READ) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: a folder fails to open or to be read");
  }
  char buffer[128];
  return fail(result, error, system_error, "Cannot %s directory: %s", error == PNMVAL_ERROR_OPEN ? "open" : "read",
              reason(system_error, buffer, sizeof buffer));
}

pnmval_error begin_check(check_context* context, const pnmval_rules* rules, pnmval_result* result) {
  start_result(result);
  if (context == nullptr) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the checker is null");
  }
  if (context->state != feeding::idle) {
    give_up(context);
  }
  if (rules != nullptr && !rules_known(*rules)) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: unknown rules %lld", number_of(*rules));
  }
  return PNMVAL_OK;
}

pnmval_error check_memory(check_context* context, pnmval_rules rules, const void* data, std::size_t size,
                          pnmval_result* result) {
  if (data == nullptr) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the data pointer is null");
  }
  if (size > static_cast<std::size_t>(PTRDIFF_MAX)) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: size %zu over PTRDIFF_MAX", size);
  }
  input_stream stream = memory_input(data, size);
  apply_options(context, &stream);
  return run_check(&stream, rules, result);
}

pnmval_error check_fd(check_context* context, pnmval_rules rules, int fd, pnmval_result* result) {
  if (fd < 0) {
    drop_kept(context);
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: descriptor %d is negative", fd);
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    int const error = errno;
    drop_kept(context);
    char buffer[128];
    return fail(result, PNMVAL_ERROR_ARGUMENT, error, "Bad argument: descriptor %d: %s", fd,
                reason(error, buffer, sizeof buffer));
  }
  check_context* const ready_context = ready(context);
  if (ready_context == nullptr) {
    return no_block(result);
  }
  context = ready_context;
  input_stream stream = descriptor_input(fd, context->block);
  if (context->keeps_bytes) {
    if (kept_apply(context->kept, fd, status)) {
      stream.next = context->kept.next;
      stream.end = context->kept.end;
      stream.at_end = context->kept.at_end;
    }
    stream.exact_end = true;
  }
  apply_options(context, &stream);
  direct_reads const direct = take_off_direct(fd);
  pnmval_error const error = run_check(&stream, rules, result);
  thread_bytes_read += stream.bytes_read;
  put_back_direct(direct);
  if (context->keeps_bytes) {
    // What the check read past the image, for the next check of this
    // descriptor from where this one left it; nothing of a check that
    // failed, which may have stopped anywhere.
    drop_kept(context);
    if (error == PNMVAL_OK) {
      kept_bytes& kept = context->kept;
      kept.descriptor = fd;
      kept.device = status.st_dev;
      kept.inode = status.st_ino;
      note_position(fd, status, &kept);
      kept.next = stream.next;
      kept.end = stream.end;
      kept.at_end = stream.at_end;
    }
  }
  return error;
}

pnmval_error open_at(int folder, const char* name, int* descriptor, pnmval_result* result) {
  *descriptor = -1;
  if (name == nullptr) {
    return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the path is null");
  }
  do {
    // O_NOCTTY: a terminal named as a file never becomes the controlling
    // terminal of a caller that has none (a session leader, a daemon).
    *descriptor = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (*descriptor < 0 && errno == EINTR);
  if (*descriptor < 0) {
    return fail(result, PNMVAL_ERROR_OPEN, errno, PNMVAL_CANNOT_OPEN_FORMAT, name);
  }
  return PNMVAL_OK;
}

namespace {

// The check of the file open as *descriptor, which the entry opened: a
// thread cancelled in a read closes it on its way out.
pnmval_error check_opened(check_context* context, pnmval_rules rules, const int* descriptor, pnmval_result* result) {
  pnmval_error error = PNMVAL_OK;
  pthread_cleanup_push(close_descriptor_at_cancel, const_cast<int*>(descriptor));
  check_context* const ready_context = ready(context);
  if (ready_context == nullptr) {
    error = no_block(result);
  } else {
    input_stream stream = descriptor_input(*descriptor, ready_context->block);
    apply_options(ready_context, &stream);
    error = run_check(&stream, rules, result);
    thread_bytes_read += stream.bytes_read;
  }
  pthread_cleanup_pop(0);
  return error;
}

}  // namespace

pnmval_error check_at(check_context* context, pnmval_rules rules, int folder, const char* name, pnmval_result* result) {
  // The block is read into: what a descriptor's check kept is lost.
  drop_kept(context);
  int descriptor = -1;
  if (pnmval_error const opened = open_at(folder, name, &descriptor, result); opened != PNMVAL_OK) {
    return opened;
  }
  pnmval_error const error = check_opened(context, rules, &descriptor, result);
  ::close(descriptor);
  return error;
}

}  // namespace pnmval_library
