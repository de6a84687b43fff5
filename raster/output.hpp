// The start of a decoding check's raster (core/decode_output.hpp): the
// image's layout from its header, the caller's memory prepared and checked
// against it before any raster byte is taken.
#pragma once

#include "core/check_state.hpp"
#include "core/decode_output.hpp"

namespace pnmval_internal {

// The layout of the image that a header announces.
image_layout layout_of(int format, int max_value, int width, int height);

// Sets the state's output to the start of the raster of that image. Fails
// the check, with nothing written, when the memory (after `prepare`) cannot
// hold the image at its stride, or the stride is shorter than a row;
// `values_expected` goes to the record first, as the raster's check would
// set it.
void start_output(check_state* state, const image_layout& layout, std::uint64_t values_expected);

}  // namespace pnmval_internal
