// A checker fed an input cut at the points given, each piece in a buffer
// of its own so that a read before or after it shows to AddressSanitizer:
// the result, where the image ended, and whether a feed decided it (else
// the finish did). A feed that does not decide takes its whole piece.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "pnmval.h"

struct fed_outcome {
  pnmval_result result;
  std::size_t image_end = 0;
  bool decided_by_feed = false;
};

inline fed_outcome feed_cut(pnmval_checker* checker, std::string_view input, const std::vector<std::size_t>& cuts) {
  fed_outcome outcome;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    std::size_t const end = i < cuts.size() ? cuts[i] : input.size();
    // Each piece in a buffer of its own, so that a read before or after it
    // shows to AddressSanitizer.
    std::vector<unsigned char> const piece(input.begin() + static_cast<std::ptrdiff_t>(start),
                                           input.begin() + static_cast<std::ptrdiff_t>(end));
    std::size_t used = 0;
    if (pnmval_checker_feed(checker, piece.data(), piece.size(), &used, &outcome.result) == PNMVAL_DECIDED) {
      EXPECT_LE(used, piece.size());
      outcome.image_end = start + used;
      outcome.decided_by_feed = true;
      return outcome;
    }
    EXPECT_EQ(used, piece.size());
    start = end;
  }
  pnmval_checker_finish(checker, &outcome.result);
  outcome.image_end = input.size();
  return outcome;
}
