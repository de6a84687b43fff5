// Where a fed test cuts an input of `size` bytes in two: at every byte of an
// input of at most `whole` bytes; in a larger one, within `window` bytes of
// either end, at every `stride`th byte, and within `block_edge` bytes of
// each end of a block's data (input_capacity), where the reads of a
// descriptor end.
#pragma once

#include <cstddef>
#include <vector>

#include "scanner/input.hpp"

struct cut_plan {
  std::size_t whole;
  std::size_t window;
  std::size_t stride;
  std::size_t block_edge;
};

inline std::vector<std::size_t> cut_points(std::size_t size, const cut_plan& plan) {
  constexpr std::size_t capacity = pnmval_internal::input_capacity;
  std::vector<std::size_t> points;
  for (std::size_t at = 0; at <= size; ++at) {
    bool const near_an_end = at < plan.window || size - at < plan.window;
    if (size <= plan.whole || near_an_end || at % plan.stride == 0 || at % capacity < plan.block_edge ||
        capacity - at % capacity < plan.block_edge) {
      points.push_back(at);
    }
  }
  return points;
}
