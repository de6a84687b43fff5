#include "batch/check_file.hpp"

#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <memory>

#include "builds/build_properties.hpp"
#include "driver/check_image.hpp"
#include "driver/exit_with_error.hpp"
#include "raster/raster.hpp"

namespace {

// Where this thread's check in progress goes back to on a failure, and where
// the failure's message goes. None between checks: the jump buffer lives in
// the frame of the check, so a failure outside one has nowhere to go.
thread_local constinit std::jmp_buf* failure_jump = nullptr;
thread_local constinit std::string* failure_message = nullptr;

// This thread's raster block, given on its first check and kept until the
// thread ends. Aligned as the process's static one is: the plain rasters'
// kernels load 64-byte chunks, which would otherwise each straddle two
// cache lines.
struct free_block {
  void operator()(unsigned char* block) const { std::free(block); }
};
thread_local std::unique_ptr<unsigned char[], free_block> own_raster_block;

// Runs `check` with this thread's failures jumping back here: true when it
// returns, false when it fails.
//
// The jump skips the frames of the checker without unwinding them, which is
// sound because the checker holds nothing that needs it: its locals are plain
// values and fixed-size buffers, its one resource is the stream, which the
// error exit closes before it jumps, and it allocates nothing. Nothing that
// this function changes between setjmp and the jump is read after it.
template <typename Check>
bool run_recovering(std::string& message, Check check) {
  if (!own_raster_block) {
    own_raster_block.reset(static_cast<unsigned char*>(std::aligned_alloc(raster_block_alignment, binary_block_size)));
    if (!own_raster_block) {
      std::abort();
    }
    raster_block = own_raster_block.get();
  }
  message.clear();
  std::jmp_buf jump;
  failure_jump = &jump;
  failure_message = &message;
  if (setjmp(jump) != 0) {
    failure_jump = nullptr;
    return false;
  }
  check();
  failure_jump = nullptr;
  return true;
}

}  // namespace

void exit_with_error(std::FILE* stream, const char* format, ...) {
  if (failure_jump == nullptr) {
    // Called outside a check: there is no frame to go back to.
    std::abort();
  }
  if constexpr (print_diagnostics) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measured;
    va_copy(measured, arguments);
    int const length = std::vsnprintf(nullptr, 0, format, measured);
    va_end(measured);
    if (length > 0) {
      // The message in full, however long the file name it carries.
      failure_message->resize(static_cast<std::size_t>(length));
      std::vsnprintf(failure_message->data(), failure_message->size() + 1, format, arguments);
    }
    va_end(arguments);
  }
  if (stream != nullptr) {
    std::fclose(stream);
  }
  std::longjmp(*failure_jump, 1);
}

bool check_stream(std::FILE* stream, std::string& message) {
  return run_recovering(message, [stream] {
    check_image(stream);
    std::fclose(stream);
  });
}

bool check_file(const char* name, std::string& message) {
  std::FILE* const stream = std::fopen(name, "r");
  if (stream == nullptr) {
    return run_recovering(message, [name] { exit_with_error(nullptr, "Cannot open file %s\n", name); });
  }
  return check_stream(stream, message);
}
