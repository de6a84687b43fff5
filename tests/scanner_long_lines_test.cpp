// The scanner of the long-lines build: a limit of 100 bytes, and the byte
// over it ends the token input silently for the rest of the run (so every
// row ends with status 0).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "builds/build_properties.hpp"
#include "scan_in_child.hpp"

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

using namespace std::literals;

namespace {

static_assert(long_lines && line_limit == 100U && token_buffer_size == 101U);

// clang-format off
const Scan scans[] = {
    {"Line70PlusLineFeedIsFine", chars(70) + "\nb", 2, "[" + chars(70) + "]@1 [b]@1"},
    {"Line100AtEndOfFile", chars(100), 2, "[" + chars(100) + "]@0 -@0"},
    {"Line99PlusLineFeed", chars(99) + "\nb", 2, "[" + chars(99) + "]@1 [b]@1"},
    // The line feed is the 101st byte: not counted as a line, input ends.
    {"Line100PlusLineFeed", chars(100) + "\nb c", 3, "[" + chars(100) + "]@0 -@0 -@0"},
    {"Token101IsCut", chars(101) + " b", 2, "[" + chars(100) + "]@0 -@0"},
    {"SeparatorsThenOverLimit", chars(100, ' ') + "x y", 2, "-@0 -@0"},
    // Raw reads go on after the byte that went over the limit.
    {"RawReadsGoOn", chars(100) + "XY", 1, "[" + chars(100) + "]@0 ^89", 0, true},
};
// clang-format on

class LongLinesCase : public testing::TestWithParam<Scan> {};

TEST_P(LongLinesCase, Transcript) { expect_scan(GetParam()); }

INSTANTIATE_TEST_SUITE_P(LongLines, LongLinesCase, testing::ValuesIn(scans),
                         [](const testing::TestParamInfo<Scan>& p) { return std::string(p.param.name); });

}  // namespace
