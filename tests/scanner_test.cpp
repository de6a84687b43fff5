// The scanner and the decimal conversion of the standard build, on
// in-memory streams.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scan_in_child.hpp"
#include "scanner/scanner.hpp"

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

using namespace std::literals;

namespace {

// clang-format off
const Scan scans[] = {
    {"EmptyInput", ""s, 1, "-@0"},
    {"SeparatorsOnly", " \t\r\n \n\r"s, 1, "-@2"},
    {"BlankLinesBeforeToken", "\n\n  P2 x"s, 2, "[P2]@2 [x]@2"},
    {"TwoCommentLinesThenMagic", "# one\n# two\nP2 3"s, 1, "[P2]@2"},
    {"CommentAtEndWithoutLineFeed", "P1\n# no line feed"s, 2, "[P1]@1 -@1"},
    {"HashInsideLineIsTokenCharacter", "255#x 12 #x"s, 3, "[255#x]@0 [12]@0 [#x]@0"},
    {"LineFeedEndedTokenCountsIt", "a\nb c"s, 3, "[a]@1 [b]@1 [c]@1"},
    {"TokenEndedByEndOfFile", "abc"s, 2, "[abc]@0 -@0"},
    {"OneSeparatorConsumed", "5\n\nX"s, 1, "[5]@1 ^10", 0, true},
    {"CarriageReturnIsSeparatorNotLineEnd", "a\r\nb"s, 1, "[a]@0 ^10", 0, true},
    {"HighBytesAndControlsAreTokenCharacters", "\xff\x80\v\f x"s, 2, "[\\xff\\x80\\x0b\\x0c]@0 [x]@0"},
    {"NulIsStored", "a\0b c"s, 2, "[a]@0 [c]@0"},
    {"NulAloneIsTrueButEmpty", "\0 x"s, 2, "[]@0 [x]@0"},
    // The line limit: 70 bytes, the line feed included.
    {"Line69PlusLineFeed", chars(69) + "\nb", 2, "[" + chars(69) + "]@1 [b]@1"},
    {"Line70AtEndOfFile", chars(70), 2, "[" + chars(70) + "]@0 -@0"},
    {"Line70PlusLineFeed", chars(70) + "\n", 1, "", 1},
    {"Line71", chars(71), 1, "", 1},
    {"LimitCountsTheLineNotTheToken", chars(60, ' ') + chars(10) + "\n", 1, "", 1},
    {"LimitCountsBytesBeforeTheToken", "abc " + chars(66, 'b') + "\n", 2, "[abc]@0", 1},
    {"CommentLineOver", "#" + chars(69) + "\nx", 1, "", 1},
    {"CarriageReturnLineFeedOver", chars(69) + "\r\n", 2, "[" + chars(69) + "]@0", 1},
    {"CountRunsOnAcrossCalls", "a b\n" + chars(69) + "\n", 3, "[a]@0 [b]@1 [" + chars(69) + "]@2"},
};
// clang-format on

class ScannerCase : public testing::TestWithParam<Scan> {};

TEST_P(ScannerCase, Transcript) { expect_scan(GetParam()); }

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Standard, ScannerCase, testing::ValuesIn(scans),
                         [](const testing::TestParamInfo<Scan>& p) { return std::string(p.param.name); });

TEST(CharacterPredicates, ExactlyFourSeparatorsOneLineEnd) {
  // Covers all 256 byte values. Where char is signed, bytes 0x80 to 0xff reach the predicates as
  // -128 to -1, which must match nothing.
  for (int value = -128; value < 128; ++value) {
    char const c = static_cast<char>(value);
    // Tab, line feed, carriage return and space. Vertical tab (11) and form feed (12) are left
    // out, although isspace accepts them in the C locale.
    bool const separator = value == 9 || value == 10 || value == 13 || value == 32;
    EXPECT_EQ(character_is_separator(c), separator) << value;
    EXPECT_EQ(character_is_end_of_line(c), value == 10) << value;
  }
}

// Only plain digits up to 2147483647 convert. Everything else gives -1, which no accepted text can
// produce because a sign is refused too.
TEST(ConvertStringToInt, Table) {
  struct Row {
    const char* text;
    int value;
  };
  // "02147483647" has eleven digits and still fits, so length alone cannot decide overflow. Cut to
  // 32 bits, 2147483648 would turn negative, but 4294967296 would become 0 and 4294967297 would
  // become 1, so looking for a negative result would miss them. "\xb5" is a byte above ASCII,
  // negative where char is signed.
  const Row rows[] = {
      {"0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"02147483647", 2147483647},
      {"", -1},
      {"+5", -1},
      {"-5", -1},
      {"12a", -1},
      {"1.5", -1},
      {" 5", -1},
      {"\xb5", -1},
      {"2147483648", -1},
      {"4294967297", -1},
      {"4294967296", -1},
      {"99999999999999999999999999999", -1},
  };
  for (const Row& row : rows) {
    // The text is printed on failure because the rows have no names and share one test.
    EXPECT_EQ(convert_string_to_int(row.text), row.value) << "text \"" << row.text << "\"";
  }
}

}  // namespace
