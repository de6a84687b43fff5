// libFuzzer target: each input checked as an image, in this process, through
// check_stream, the re-entrant entry of batch/check_file.hpp.
//
//   bash fuzz/run.sh 60                  (all four kinds: seeds, dictionary, report)
//   build-libfuzzer/fuzz/pnmval_fuzz_standard -dict=fuzz/pnm.dict CORPUS_DIRECTORY
//   build-libfuzzer/fuzz/pnmval_fuzz_standard FILE...    (replays files, e.g. a finding)
//
// fuzz/CMakeLists.txt builds it once per distinct set of build properties,
// against the checker with the error exit that records the message and jumps
// back, so a failed check returns here instead of ending the process.
//
// Each input is checked as a regular file, not through fmemopen: an fmemopen
// stream has no descriptor, so a reader that takes a path of its own for
// regular files only (fstat's S_ISREG, block reads with fread and fseek) would
// never run on it, and the fuzzer would test a path that files on disk do
// not take. The input goes to one memory file (memfd_create, made once per
// process): truncated to the input's length, written with pwrite, rewound,
// then opened as a stream on a duplicate of its descriptor, because
// check_stream closes the stream it is given. The checker sees what a file on
// disk gives it, with no disk: fstat says a regular file of the input's size,
// reads end at its end, seeks work.
//
// State between inputs: check_image starts the scanner's two counters afresh;
// the raster block is only read where the current read filled it; the error
// exit's jump target and message are set by each check_stream. To catch any
// other state carried from one input to the next, one input in eight is
// checked twice, and the second check must give the first one's verdict and
// message (which in the diagnostics build carry line numbers and counts).
//
// Beyond what the sanitizers and libFuzzer's leak check catch, every check
// must close its stream, and its message must be what the twelve programs
// write: empty for a valid image and in the silent builds, otherwise one line
// ending in its line feed. A violation aborts, so libFuzzer saves the input.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch/check_file.hpp"
#include "builds/build_properties.hpp"

using namespace std::literals;

namespace {

// The memory file that holds the input being checked.
int memory_file = -1;
// The stream's buffer, of the size a stream on a file on disk gets (a memory
// file's st_blksize): given to each stream, so that opening one allocates
// only the stream itself.
char stream_buffer[4096];
// Inputs checked so far, and how often one is checked twice: every input
// would halve the rate of executions, and state carried over would show
// on a great many inputs, not on one.
std::uint64_t input_count = 0;
constexpr std::uint64_t recheck_interval = 8;
// The messages of the two checks of an input, kept from input to input so
// that recording one reuses their storage.
std::string first_message;
std::string second_message;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "pnmval fuzz harness: %s\n", what);
  std::abort();
}

// Makes the memory file hold exactly `data`, from its first byte.
void fill_memory_file(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(memory_file, static_cast<off_t>(size)) != 0) {
    fail("ftruncate of the memory file failed");
  }
  std::size_t written = 0;
  while (written < size) {
    ssize_t const count = pwrite(memory_file, data + written, size - written, static_cast<off_t>(written));
    if (count <= 0) {
      fail("pwrite to the memory file failed");
    }
    written += static_cast<std::size_t>(count);
  }
}

// Checks the memory file's content as an image file, and what must hold of
// every check. True when the image is valid.
bool check_memory_file(std::string& message) {
  // The duplicate shares the file position with memory_file: rewind it.
  if (lseek(memory_file, 0, SEEK_SET) != 0) {
    fail("lseek of the memory file failed");
  }
  int const descriptor = dup(memory_file);
  if (descriptor < 0) {
    fail("dup of the memory file failed");
  }
  std::FILE* const stream = fdopen(descriptor, "r");
  if (stream == nullptr || setvbuf(stream, stream_buffer, _IOFBF, sizeof stream_buffer) != 0) {
    fail("fdopen of the memory file failed");
  }
  bool const valid = check_stream(stream, message);

  // Nothing else opens a descriptor in between: if the number still names
  // one, check_stream left the stream open. (Its FILE is then a leak too,
  // but libFuzzer looks for leaks only on inputs that reach new coverage.)
  if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
    fail("check_stream left its stream open");
  }
  if (valid || !print_diagnostics) {
    if (!message.empty()) {
      fail("a message where none is written");
    }
  } else if (message.empty() || message.find('\n') != message.size() - 1) {
    fail("the message is not one line ending in its line feed");
  }
  return valid;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memory_file = memfd_create("pnmval-fuzz-input", MFD_CLOEXEC);
  if (memory_file < 0) {
    fail("memfd_create failed");
  }
  // The harness itself, once: a valid image passes, an empty file fails. The
  // first check also gives this thread its raster block, which is kept: not
  // an allocation of any one input.
  first_message.reserve(256);
  second_message.reserve(256);
  std::string& message = first_message;
  auto const image = "P5 2 1 255\n\x00\xff"sv;
  fill_memory_file(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  if (!check_memory_file(message)) {
    fail("a valid P5 image fails");
  }
  fill_memory_file(nullptr, 0);
  if (check_memory_file(message) || (print_diagnostics && message != "Value format is missing\n")) {
    fail("an empty file does not fail with \"Value format is missing\"");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fill_memory_file(data, size);
  bool const valid = check_memory_file(first_message);
  // The first input of a run (so also a finding replayed alone) and every
  // recheck_interval-th after it are checked a second time.
  if (input_count++ % recheck_interval == 0) {
    bool const again_valid = check_memory_file(second_message);
    if (again_valid != valid || second_message != first_message) {
      fail("checking the same input again gives another verdict: state carried from one check to the next");
    }
  }
  return 0;
}
