// libFuzzer target: each input checked by libpnmval's memory entry, in this
// process, with one set of rules, and what must hold of every result.
//
//   bash fuzz/run.sh 60                  (every kind and kernel: seeds, dictionary, report)
//   build-libfuzzer/fuzz/pnmval_fuzz_standard -dict=fuzz/pnm.dict CORPUS_DIRECTORY
//   build-libfuzzer/fuzz/pnmval_fuzz_standard FILE...    (replays files, e.g. a finding)
//   PNMVAL_FUZZ_ASCII_KERNEL=sse2 build-libfuzzer/fuzz/pnmval_fuzz_standard FILE...
//
// fuzz/CMakeLists.txt builds it once per set of rules (PNMVAL_FUZZ_RULES),
// against a copy of the library's objects built with the fuzzer's coverage
// instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer. The
// harness itself has no coverage instrumentation: its own branches and
// comparisons say nothing about the input and would only cost time.
//
// The bytes are checked where they lie, with pnmval_check_memory, in a heap
// block of exactly their size, so that AddressSanitizer catches a read one
// byte past the end or before the start (the ASCII kernels read a few bytes
// back): libFuzzer copies every input into such a block before it calls
// this target (Fuzzer::ExecuteCallback); bytes that lie elsewhere, as
// another driver may hand them over, are copied into one first.
// PNMVAL_FUZZ_ASCII_KERNEL (avx512, avx2, x86-64-v2, sse2, portable, none) forces
// the ASCII kernel of this thread, the one that runs the callback; unset,
// the library picks the best one the machine runs.
//
// Every input, the result must be coherent: the return value is
// result.error; valid is 1 exactly when the error is PNMVAL_OK; the message
// is NUL-terminated at message_length, below PNMVAL_MESSAGE_SIZE, non-empty
// exactly when the image is invalid, and without the programs' line feed;
// line is -1 unless the error names a line, and then the message names the
// same line; values_read is at most values_expected, and equal to it for a
// valid image, whose header fields are all read and in range; the error is
// one the checker gives, never one of a descriptor, a path or the system.
//
// One input in eight (chosen by its size and three of its bytes, so that a
// replayed input takes the same checks) is checked three times more, and
// each check must agree with the first: with no result, which must return
// the same error; through the descriptor entry, on a memory file
// (memfd_create) that holds the same bytes, a regular file to the library,
// read with read(2) into its block as every file on disk is; and in memory
// on the token path alone (the kernel `none`), which must give the
// kernel's result. Each of these compares every field and the message; a
// second check also catches state carried from one check to the next.
//
// Every input is also fed to a checker with the same rules in pieces whose
// sizes its last four bytes give (1 to 256 bytes each, in turn), each piece
// where it lies, then finished when no piece decided: the result must be
// the memory entry's, every field and the message, and a piece that
// decides must say it used no more than its own bytes.
//
// Every input is also decoded (pnmval_decode_memory) into a heap block of
// exactly the size that the header's description gives, so that
// AddressSanitizer catches a write one byte past it: the result must be the
// check's, every field and the message, but where the image is over the
// harness's 64 MiB, which the output's prepare refuses (then
// PNMVAL_ERROR_BUFFER, with the header's fields).
//
// A violation aborts with a message, so libFuzzer saves the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kernels/kernel.hpp"
#include "pnmval.h"

// AddressSanitizer: in the fuzzing build, not in the copy for source coverage.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PNMVAL_FUZZ_ASAN 1
#include <sanitizer/asan_interface.h>
#endif
#endif

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

#ifndef PNMVAL_FUZZ_RULES
#error "PNMVAL_FUZZ_RULES must name the rules of this target"
#endif

namespace {

constexpr pnmval_rules rules = PNMVAL_FUZZ_RULES;

// The memory file for the descriptor entry, made once.
int memory_file = -1;
// The kernel forced by PNMVAL_FUZZ_ASCII_KERNEL, or the library's choice.
const kernel* kernel_used = &token_path_kernel;
// The results of the checks of one input; static, so that each input does
// not clear 300 bytes of stack three times over.
pnmval_result first;
pnmval_result again;
// The checker that each input is fed to, made once.
pnmval_checker* checker = nullptr;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "pnmval fuzz harness (%s rules, %s kernel): %s\n", pnmval_rules_name(rules), kernel_used->name,
               what);
  std::abort();
}

// Byte by byte, not memcmp: libFuzzer would take every comparison of
// results for a hint about the input.
bool same_bytes(const char* a, const char* b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

bool same_result(const pnmval_result& a, const pnmval_result& b) {
  return a.valid == b.valid && a.error == b.error && a.system_error == b.system_error && a.format == b.format &&
         a.width == b.width && a.height == b.height && a.max_value == b.max_value && a.line == b.line &&
         a.values_expected == b.values_expected && a.values_read == b.values_read &&
         a.message_length == b.message_length && same_bytes(a.message, b.message, a.message_length);
}

bool names_a_line(pnmval_error error) {
  return error == PNMVAL_ERROR_LINE_TOO_LONG || error == PNMVAL_ERROR_PBM_DIGIT || error == PNMVAL_ERROR_INVALID_SAMPLE;
}

// Whether `text` (`size` bytes) starts with, or ends with, `part`.
bool starts_with(const char* text, std::size_t size, const char* part) {
  std::size_t const length = std::strlen(part);
  return length <= size && same_bytes(text, part, length);
}
bool ends_with(const char* text, std::size_t size, const char* part) {
  std::size_t const length = std::strlen(part);
  return length <= size && same_bytes(text + size - length, part, length);
}

// What must hold of the result of a check in memory that returned `error`.
void check_coherent(pnmval_error error, const pnmval_result& result) {
  if (error != result.error) {
    fail("the return value is not result.error");
  }
  if (result.valid != (result.error == PNMVAL_OK ? 1 : 0)) {
    fail("valid is not 1 exactly when the error is PNMVAL_OK");
  }
  if (result.message_length >= PNMVAL_MESSAGE_SIZE || result.message[result.message_length] != '\0') {
    fail("the message is not NUL-terminated at message_length, within the result");
  }
  if ((result.message_length == 0) != (result.valid == 1)) {
    fail("the message is not empty exactly when the image is valid");
  }
  if (result.message_length > 0 && result.message[result.message_length - 1] == '\n') {
    fail("the message ends in a line feed");
  }
  switch (result.error) {
    case PNMVAL_ERROR_OPEN:
    case PNMVAL_ERROR_READ:
    case PNMVAL_ERROR_ARGUMENT:
    case PNMVAL_ERROR_NO_MEMORY:
      fail("the memory entry failed as only a descriptor, a path or the system can");
    case PNMVAL_OK:
    case PNMVAL_ERROR_LINE_TOO_LONG:
    case PNMVAL_ERROR_FIELD_MISSING:
    case PNMVAL_ERROR_MAGIC_NUMBER:
    case PNMVAL_ERROR_INVALID_FIELD:
    case PNMVAL_ERROR_MAX_VALUE_BOUND:
    case PNMVAL_ERROR_SHORT_RASTER:
    case PNMVAL_ERROR_SAMPLE_OVER_MAX:
    case PNMVAL_ERROR_PBM_DIGIT:
    case PNMVAL_ERROR_INVALID_SAMPLE:
      break;
    default:
      fail("an error of no known kind");
  }
  if (result.system_error != 0) {
    fail("a system error from the memory entry");
  }
  if (names_a_line(result.error)) {
    char number[32];
    std::snprintf(number, sizeof number, "%" PRId64, result.line);
    char part[48];
    if (result.error == PNMVAL_ERROR_LINE_TOO_LONG) {
      std::snprintf(part, sizeof part, "Line %s ", number);
    } else {
      std::snprintf(part, sizeof part, " at line %s", number);
    }
    bool const named = result.error == PNMVAL_ERROR_LINE_TOO_LONG
                           ? starts_with(result.message, result.message_length, part)
                           : ends_with(result.message, result.message_length, part);
    if (result.line < 0 || !named) {
      fail("the message does not name the result's line");
    }
  } else if (result.line != -1) {
    fail("a line where the error names none");
  }
  if (result.values_read > result.values_expected) {
    fail("more values read than expected");
  }
  if (result.valid == 1) {
    if (result.values_read != result.values_expected) {
      fail("a valid image with fewer values read than expected");
    }
    if (result.format < 1 || result.format > 6 || result.width < 0 || result.height < 0 || result.max_value < 0) {
      fail("a valid image with a header field not read");
    }
    if (rules != PNMVAL_RULES_ACCEPT_ZERO && (result.width == 0 || result.height == 0 || result.max_value == 0)) {
      fail("a valid image with a zero field where the rules want at least 1");
    }
  }
}

// The memory file holding exactly `size` bytes of `data`, its position at 0.
// Written first and cut to size after, so that the pages it keeps from the
// last input are overwritten, not freed and made anew.
void fill_memory_file(const std::uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    ssize_t const count = pwrite(memory_file, data + written, size - written, static_cast<off_t>(written));
    if (count <= 0) {
      fail("pwrite to the memory file failed");
    }
    written += static_cast<std::size_t>(count);
  }
  if (ftruncate(memory_file, static_cast<off_t>(size)) != 0) {
    fail("ftruncate of the memory file failed");
  }
  if (lseek(memory_file, 0, SEEK_SET) != 0) {
    fail("lseek of the memory file failed");
  }
}

// One input in eight, the same ones on every run: its size and first, middle
// and last bytes, mixed by MurmurHash3's finalizer.
bool check_deeply(const std::uint8_t* data, std::size_t size) {
  std::uint64_t mix = size;
  if (size > 0) {
    mix |= std::uint64_t{data[0]} << 16U | std::uint64_t{data[size - 1]} << 24U | std::uint64_t{data[size / 2]} << 32U;
  }
  mix ^= mix >> 33U;
  mix *= 0xff51afd7ed558ccdU;
  mix ^= mix >> 33U;
  mix *= 0xc4ceb9fe1a85ec53U;
  mix ^= mix >> 33U;
  return (mix >> 61U) == 0;
}

// Whether AddressSanitizer catches a read of the byte before `data` and of
// the byte after its `size` bytes (the redzones of a heap block of exactly
// that size, for a `data` that is the start of a block); always false
// without AddressSanitizer.
bool bytes_bounded(const std::uint8_t* data, std::size_t size) {
#if defined(PNMVAL_FUZZ_ASAN)
  return __asan_address_is_poisoned(data - 1) != 0 && __asan_address_is_poisoned(data + size) != 0;
#else
  static_cast<void>(data);
  static_cast<void>(size);
  return false;
#endif
}

// Where an empty input lies: in the middle of 32 bytes that AddressSanitizer
// reports any read of.
const std::uint8_t* no_bytes() {
  alignas(16) static std::uint8_t around[32];
#if defined(PNMVAL_FUZZ_ASAN)
  static bool const poisoned = (__asan_poison_memory_region(around, sizeof around), true);
  static_cast<void>(poisoned);
#endif
  return around + 16;
}

// The decoded image's memory, allocated by prepare from the description,
// each byte 0xA5 before the decoding.
struct decoded_memory {
  void* pixels = nullptr;
  std::size_t size = 0;
  bool refused = false;
};

int prepare_exactly(pnmval_output* output, const pnmval_image_info* image) {
  auto* const memory = static_cast<decoded_memory*>(output->context);
  std::uint64_t const size = pnmval_image_size(image, 0);
  if (size > (std::uint64_t{64} << 20)) {
    memory->refused = true;
    return 1;
  }
  // One byte for an image of no pixel, which nothing may write.
  memory->pixels = std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
  if (memory->pixels == nullptr) {
    fail("malloc of the decoded image failed");
  }
  memory->size = static_cast<std::size_t>(size);
  std::memset(memory->pixels, 0xA5, memory->size);
  output->pixels = memory->pixels;
  output->capacity = static_cast<std::size_t>(size);
  return 0;
}

// The input decoded, in memory allocated by prepare_exactly.
pnmval_error decode_exactly(const std::uint8_t* data, std::size_t size, decoded_memory& memory, pnmval_output& output,
                            pnmval_result* result) {
  pnmval_output_init(&output, nullptr, 0, 0);
  output.prepare = prepare_exactly;
  output.context = &memory;
  return pnmval_decode_memory(data, size, rules, &output, result);
}

// The input decoded, against the check's result, and against the token
// path's decoding: every byte of the memory the same (a kernel's walk over
// the plain values it accepted gives the token path's values).
void check_decoded(const std::uint8_t* data, std::size_t size) {
  decoded_memory memory;
  pnmval_output output;
  pnmval_error const error = decode_exactly(data, size, memory, output, &again);
  if (memory.pixels != nullptr && kernel_used != &token_path_kernel) {
    decoded_memory token_path;
    pnmval_output token_path_output;
    pnmval_result token_path_result;
    use_kernel(token_path_kernel);
    decode_exactly(data, size, token_path, token_path_output, &token_path_result);
    use_kernel(*kernel_used);
    bool const same = token_path.size == memory.size && std::memcmp(token_path.pixels, memory.pixels, memory.size) == 0;
    std::free(token_path.pixels);
    if (!same) {
      std::free(memory.pixels);
      fail("the kernel's decoding gives other pixels than the token path's");
    }
  }
  std::free(memory.pixels);
  if (error != again.error) {
    fail("a decoding call returns another error than its result's");
  }
  if (memory.refused) {
    if (error != PNMVAL_ERROR_BUFFER || again.width != first.width || again.height != first.height) {
      fail("a refused output gives another failure than the buffer's, or other header fields");
    }
    return;
  }
  if (!same_result(first, again)) {
    fail("the decoding call gives another result than the check");
  }
  if ((output.image.format != 0) != (memory.pixels != nullptr)) {
    fail("the description and prepare's call disagree");
  }
}

// The input fed in pieces, cut where its last bytes say.
void check_fed(const std::uint8_t* data, std::size_t size) {
  std::size_t const tail = size < 4 ? size : 4;
  std::size_t at = 0;
  for (std::size_t piece = 0; at < size; ++piece) {
    std::size_t const wanted = tail == 0 ? size : 1 + data[size - tail + piece % tail];
    std::size_t const length = wanted < size - at ? wanted : size - at;
    std::size_t used = 0;
    if (pnmval_checker_feed(checker, data + at, length, &used, &again) == PNMVAL_DECIDED) {
      if (used > length) {
        fail("a feed used more bytes than its piece holds");
      }
      if (!same_result(first, again)) {
        fail("the input fed in pieces gives another result than the memory entry");
      }
      return;
    }
    at += length;
  }
  if (pnmval_checker_finish(checker, &again) != again.error || !same_result(first, again)) {
    fail("the input fed in pieces and finished gives another result than the memory entry");
  }
}

// Checks `size` bytes at `data` in every way, as for one input.
void check_input(const std::uint8_t* data, std::size_t size) {
  pnmval_error const error = pnmval_check_memory(data, size, rules, &first);
  check_coherent(error, first);
  check_fed(data, size);
  check_decoded(data, size);
  if (!check_deeply(data, size)) {
    return;
  }
  if (pnmval_check_memory(data, size, rules, nullptr) != error) {
    fail("a check with no result returns another error");
  }
  fill_memory_file(data, size);
  if (pnmval_check_fd(memory_file, rules, &again) != again.error || !same_result(first, again)) {
    fail("the descriptor entry on the same bytes gives another result");
  }
  if (kernel_used != &token_path_kernel) {
    use_kernel(token_path_kernel);
    pnmval_check_memory(data, size, rules, &again);
    use_kernel(*kernel_used);
    if (!same_result(first, again)) {
      fail("the token path alone gives another result than the kernel");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kernel_used = &kernel_in_use();
  if (const char* const name = std::getenv("PNMVAL_FUZZ_ASCII_KERNEL"); name != nullptr && *name != '\0') {
    const kernel* const named = kernel_named(name);
    if (named == nullptr) {
      fail("PNMVAL_FUZZ_ASCII_KERNEL names no kernel (avx512, avx2, x86-64-v2, sse2, portable, none)");
    }
    kernel_used = named;
    if (!use_kernel(*kernel_used)) {
      fail("PNMVAL_FUZZ_ASCII_KERNEL names a kernel that this machine does not run");
    }
  }
  pnmval_checker_options options;
  pnmval_checker_options_init(&options);
  options.rules = rules;
  checker = pnmval_checker_new(&options);
  if (checker == nullptr) {
    fail("pnmval_checker_new failed");
  }
  memory_file = memfd_create("pnmval-fuzz-input", MFD_CLOEXEC);
  if (memory_file < 0) {
    fail("memfd_create failed");
  }
  // The harness itself, once: a valid image passes through both entries and
  // an empty one fails with its message. The descriptor entry's first check
  // also gives this thread its block, which is kept: not an allocation of
  // any one input.
  static const std::uint8_t image[] = {'P', '5', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 0x00, 0xff};
  if (pnmval_check_memory(image, sizeof image, rules, &first) != PNMVAL_OK) {
    fail("a valid P5 image fails");
  }
  fill_memory_file(image, sizeof image);
  if (pnmval_check_fd(memory_file, rules, &again) != PNMVAL_OK || !same_result(first, again)) {
    fail("a valid P5 image fails through the descriptor entry");
  }
  if (pnmval_check_memory(image, 0, rules, &first) != PNMVAL_ERROR_FIELD_MISSING ||
      std::strcmp(first.message, "Value format is missing") != 0) {
    fail("an empty input does not fail with \"Value format is missing\"");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands over a heap copy of exactly `size` bytes already (see
  // the top of this file); bytes that lie elsewhere, as a replay by another
  // driver may give them, are copied into one. An empty input is checked
  // between two poisoned bytes: AddressSanitizer gives a request for no
  // bytes one byte that may be read.
  if (size == 0) {
    check_input(no_bytes(), 0);
    return 0;
  }
  if (bytes_bounded(data, size)) {
    check_input(data, size);
    return 0;
  }
  auto* const copy = static_cast<std::uint8_t*>(std::malloc(size));
  if (copy == nullptr) {
    fail("malloc of the input's copy failed");
  }
  std::memcpy(copy, data, size);
  check_input(copy, size);
  std::free(copy);
  return 0;
}
