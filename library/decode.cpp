// The decoding entries: the checks of a context (library/context.hpp)
// with an output on it, which the check's state carries to the raster
// checks, so that they hand over each value they have checked
// (core/decode_output.hpp). Everything else, the rules, the options, the
// messages and the counts, is the check's.
#include "library/decode.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "library/context.hpp"
#include "pnmval.h"

using namespace pnmval_library;

namespace {

// The fields of version 1.3's pnmval_output.
constexpr std::size_t output_size_1_3 = sizeof(pnmval_output);

pnmval_image_info info_of(const image_layout& layout) {
  pnmval_image_info image{};
  image.format = layout.format;
  image.width = layout.width;
  image.height = layout.height;
  image.max_value = layout.max_value;
  image.samples_per_pixel = static_cast<int>(layout.samples_per_pixel);
  image.bytes_per_sample = static_cast<int>(layout.bytes_per_sample);
  image.row_bytes = layout.row_bytes;
  return image;
}

// The check's prepare: the description to the caller's output, then the
// caller's prepare, and the memory it set.
bool prepare_output(decode_output* into, const image_layout& layout) {
  auto* const output = static_cast<pnmval_output*>(into->context);
  output->image = info_of(layout);
  if (output->prepare != nullptr) {
    if (output->prepare(output, &output->image) != 0) {
      return false;
    }
    into->pixels = static_cast<unsigned char*>(output->pixels);
    into->capacity = output->capacity;
    into->stride = output->stride;
  }
  return true;
}

pnmval_error bad_output(pnmval_result* result, const pnmval_output* output) {
  return fail(result, PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: the output is %s",
              output == nullptr ? "null" : "of an unknown size");
}

// A stateless decoding entry: `check` run on the calling thread's context
// (with the options pnmval_set_thread_options gave it), its output set for
// the one check. The arguments are checked in begin_check's order, then
// the output, before any read.
template <typename Check>
pnmval_error decode_on_thread(const pnmval_rules& rules, pnmval_output* output, pnmval_result* result, Check check) {
  check_context* const context = this_thread_context();
  if (context == nullptr) {
    start_result(result);
    return fail(result, PNMVAL_ERROR_NO_MEMORY, ENOMEM, "Out of memory: no block of %zu bytes for this thread",
                input_block_size);
  }
  if (pnmval_error const bad = begin_check(context, &rules, result); bad != PNMVAL_OK) {
    return bad;
  }
  if (!pnmval_library::output_usable(output)) {
    return bad_output(result, output);
  }
  decode_output decoding;
  pnmval_library::make_output(output, &decoding);
  context->output = &decoding;
  pnmval_error const error = check(context);
  context->output = nullptr;
  return error;
}

}  // namespace

namespace pnmval_library {

bool output_usable(const pnmval_output* output) { return output != nullptr && output->size >= output_size_1_3; }

void make_output(pnmval_output* output, decode_output* into) {
  output->image = pnmval_image_info{};
  *into = decode_output{};
  into->pixels = static_cast<unsigned char*>(output->pixels);
  into->capacity = output->capacity;
  into->stride = output->stride;
  into->pbm_white_255 = (output->flags & PNMVAL_OUTPUT_PBM_WHITE_255) != 0;
  into->prepare = prepare_output;
  into->context = output;
}

void ready_output(check_context* context) {
  if (context->caller_output == nullptr) {
    context->output = nullptr;
    return;
  }
  make_output(context->caller_output, &context->decoding);
  context->output = &context->decoding;
}

}  // namespace pnmval_library

extern "C" {

uint64_t pnmval_image_size(const pnmval_image_info* image, size_t stride) {
  if (image == nullptr) {
    return 0;
  }
  std::uint64_t const row_bytes = image->row_bytes;
  std::uint64_t const step = stride == 0 ? row_bytes : stride;
  if (step < row_bytes) {
    return UINT64_MAX;
  }
  if (image->height <= 0 || row_bytes == 0) {
    return 0;
  }
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(image->height) - 1U, step, &size) ||
      __builtin_add_overflow(size, row_bytes, &size)) {
    return UINT64_MAX;
  }
  return size;
}

void pnmval_output_init(pnmval_output* output, void* pixels, size_t capacity, size_t stride) {
  if (output == nullptr) {
    return;
  }
  *output = pnmval_output{};
  output->size = sizeof *output;
  output->pixels = pixels;
  output->capacity = capacity;
  output->stride = stride;
}

pnmval_error pnmval_decode_memory(const void* data, size_t size, pnmval_rules rules, pnmval_output* output,
                                  pnmval_result* result) {
  return decode_on_thread(rules, output, result,
                          [&](check_context* context) { return check_memory(context, rules, data, size, result); });
}

pnmval_error pnmval_decode_fd(int fd, pnmval_rules rules, pnmval_output* output, pnmval_result* result) {
  return decode_on_thread(rules, output, result,
                          [&](check_context* context) { return check_fd(context, rules, fd, result); });
}

pnmval_error pnmval_decode_path(const char* path, pnmval_rules rules, pnmval_output* output, pnmval_result* result) {
  return decode_on_thread(rules, output, result,
                          [&](check_context* context) { return check_at(context, rules, AT_FDCWD, path, result); });
}

}  // extern "C"
