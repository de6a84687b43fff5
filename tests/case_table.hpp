// The case table: files and the verdict the standard build gives each.
//
// A row gives the file's bytes and the verdict of the standard build: the
// status and the message that the diagnostics build writes. Rows override
// the status only where the accept-zero or long-lines build differs. The
// rows made with example() hold the bundled images of examples/, one row
// each. tests/cli_test.cpp runs every row through the twelve programs,
// tests/batch_test.cpp through pnmval.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "scanner/input.hpp"

#ifndef PNMVAL_EXAMPLES_DIR
#error "PNMVAL_EXAMPLES_DIR must name the examples/ folder"
#endif

namespace case_table {

using namespace std::literals;
// The input's sizes, which stand in pnmval_internal.
using namespace pnmval_internal;

// The standard build's status and message, and the status of the
// accept-zero and long-lines builds where it differs.
struct Verdict {
  int status;
  std::string message;  // what the diagnostics build writes
  std::optional<int> accept_zero_status = std::nullopt;
  std::optional<int> long_lines_status = std::nullopt;

  Verdict accept_zero(int with_status) const {
    Verdict changed = *this;
    changed.accept_zero_status = with_status;
    return changed;
  }
  Verdict long_lines(int with_status) const {
    Verdict changed = *this;
    changed.long_lines_status = with_status;
    return changed;
  }
};

inline Verdict valid() { return {0, ""}; }
inline Verdict fails(std::string_view message) { return {1, std::string(message)}; }

struct Case {
  std::string_view name;
  std::string input;
  Verdict verdict;
  std::string_view example = {};  // the file under examples/ that `input` holds
};

inline void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

inline std::string repeat(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) {
    result += text;
  }
  return result;
}

// A PBM 1 x 1 whose raster is one line of `length` digits, then `end`.
inline std::string line_of(std::size_t length, std::string_view end) {
  return "P1\n1 1\n" + repeat("0", length) + std::string(end);
}

// An image as a writer would produce it: a comment line, the header fields
// on lines of their own, ASCII rasters wrapped before 70 bytes, binary
// samples of two bytes, most significant first, when the max value exceeds
// 255. The samples run through every value from 0 to the max value.
inline std::string writer_image(int format, int width, int height, int max_value) {
  std::string image = "P" + std::to_string(format) + "\n# made by the pnmval tests\n" + std::to_string(width) + " " +
                      std::to_string(height) + "\n";
  bool const pbm = format == 1 || format == 4;
  if (!pbm) {
    image += std::to_string(max_value) + "\n";
  }
  int const samples_per_pixel = (format == 3 || format == 6) ? 3 : 1;
  long const count = static_cast<long>(width) * height * samples_per_pixel;
  if (format == 4) {
    long const row_bytes = (width + 7) / 8;
    for (long i = 0; i < row_bytes * height; ++i) {
      image += static_cast<char>(i * 37 % 256);
    }
    return image;
  }
  std::string line;
  for (long i = 0; i < count; ++i) {
    long const value = i * 7919 % (max_value + 1);
    if (format <= 3) {
      std::string const token = std::to_string(value);
      if (line.size() + token.size() + 1 > 69) {
        image += line + "\n";
        line.clear();
      }
      line += line.empty() ? token : " " + token;
    } else if (max_value > 255) {
      image += static_cast<char>(value / 256);
      image += static_cast<char>(value % 256);
    } else {
      image += static_cast<char>(value);
    }
  }
  return format <= 3 ? image + line + "\n" : image;
}

inline std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

// The same image without its last byte, or for ASCII without its last token.
inline std::string without_last_value(std::string image) {
  if (image.back() == '\n') {
    image.pop_back();
    image.erase(image.find_last_of(" \n") + 1);
  } else {
    image.pop_back();
  }
  return image;
}

// The row for the image examples/`path`, which holds its bytes.
inline Case example(std::string_view name, std::string_view path, Verdict verdict) {
  std::ifstream file(PNMVAL_EXAMPLES_DIR "/" + std::string(path), std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return {name, std::move(bytes), verdict, path};
}

// Binary rasters are read in blocks of `block` bytes, counted from the first
// raster byte: the rows of "Block reads" put their ends and their faults at
// the edges of those blocks.
inline constexpr std::size_t block = input_capacity;

// `raster` with `bytes` written over it from `offset` on.
inline std::string put(std::string raster, std::size_t offset, std::string_view bytes) {
  raster.replace(offset, bytes.size(), bytes);
  return raster;
}

// The binary rasters' messages, for counts taken from the block size.
inline std::string values_short(std::uint64_t expected, std::uint64_t actual) {
  return "Incorrect number of values: expected " + std::to_string(expected) + ", actual " + std::to_string(actual) +
         "\n";
}
inline std::string row_short(std::size_t byte, std::size_t row) {
  return "Incorrect number of bytes : byte " + std::to_string(byte) + " missing for image line " + std::to_string(row) +
         "\n";
}

// ASCII rasters of regular files are read in blocks of `ascii_block`
// bytes, the first counted from the file's first byte (the header and the
// start of the raster), and checked 64 bytes at a time from the first raster
// byte: the rows of "ASCII rasters in chunks and blocks" put tokens, lines
// and faults across the edges of both.
inline constexpr std::size_t ascii_block = input_capacity;

// Where the walk over the first block ends, as an offset in the raster,
// after a header of `header_size` bytes: the end of its last whole chunk.
// The bytes after it are kept, with the token in progress, at the start of
// the next block.
inline constexpr std::size_t ascii_first_block_edge(std::size_t header_size) {
  return (ascii_block - header_size) / 64 * 64;
}

// `count` copies of `token`, each followed by a space.
inline std::string spaced(std::string_view token, std::size_t count) { return repeat(std::string(token) + " ", count); }

// Lines of 30 one-digit tokens "1" (60 bytes with the line feed), longer than
// `edge` + 200 bytes, with `token` written over them from the first token
// start at or after `edge` - 2 that leaves the line feeds in place; a
// separator follows it. A token of three bytes or more crosses byte `edge`.
inline std::string ones_across(std::size_t edge, std::string_view token) {
  std::string raster = repeat(spaced("1", 29) + "1\n", (edge + 200) / 60 + 1);
  std::size_t start = edge - 2;
  while (raster[start] != '1' || raster[start - 1] == '1' || raster.find('\n', start) <= start + token.size()) {
    ++start;
  }
  raster.replace(start, token.size(), token);
  if (raster[start + token.size()] == '1') {
    raster[start + token.size()] = ' ';
  }
  return raster;
}

// `count` lines of 30 tokens "1", each after a line feed.
inline std::string ones_lines(std::size_t count) {
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on "\n" + string here.
  std::string line = "\n";
  line += spaced("1", 29);
  line += "1";
  return repeat(line, count);
}

// The values of a P1 raster (its digits) or of a P2 raster (its tokens).
inline std::size_t digits_in(std::string_view raster) {
  return static_cast<std::size_t>(
      std::count_if(raster.begin(), raster.end(), [](char c) { return c == '0' || c == '1'; }));
}
inline std::size_t tokens_in(std::string_view raster) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < raster.size(); ++i) {
    bool const separator = raster[i] == ' ' || raster[i] == '\n';
    if (!separator && (i + 1 == raster.size() || raster[i + 1] == ' ' || raster[i + 1] == '\n')) {
      ++count;
    }
  }
  return count;
}
// The line feeds before the first `text` in `raster`, after a header of one
// line: the line number of a token that a space ends.
inline std::string line_of_first(std::string_view raster, std::string_view text) {
  std::size_t const at = raster.find(text);
  return std::to_string(1 + std::count(raster.begin(), raster.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}
// A P2 1-row image with max value 255, and a P1 1-row image, of `raster`.
inline std::string p2_of(const std::string& raster) {
  return "P2 " + std::to_string(tokens_in(raster)) + " 1 255\n" + raster;
}
inline std::string p1_of(const std::string& raster) {
  return "P1 " + std::to_string(digits_in(raster)) + " 1\n" + raster;
}
// The same P2 image but for a header that asks for one value more.
inline std::string p2_one_short_of(const std::string& raster) {
  return "P2 " + std::to_string(tokens_in(raster) + 1) + " 1 255\n" + raster;
}

// The raster of ones_across() with `token` across the edge of the first
// block (ascii_first_block_edge) in the image that `image_of` makes of it.
// The header holds the raster's count, so its size moves the edge: the
// raster is made again until the two agree.
inline std::string ones_across_first_block(std::string (*image_of)(const std::string&), std::string_view token) {
  std::string raster = ones_across(ascii_first_block_edge(0), token);
  for (;;) {
    std::size_t const header_size = image_of(raster).size() - raster.size();
    std::string again = ones_across(ascii_first_block_edge(header_size), token);
    if (again == raster) {
      return raster;
    }
    raster = std::move(again);
  }
}

// clang-format off
inline const Case cases[] = {
    // ---- The magic number ------------------------------------------------
    {"EmptyFile", ""s, fails("Value format is missing\n"sv)},
    {"OnlySeparatorsAndComments", " \t\r\n# comment\n\n"s, fails("Value format is missing\n"sv)},
    {"SmallP", "p1 1 1 0"s, fails("First byte equal to p and not P\n"sv)},
    {"X7ReportsFirstByte", "X7 1 1 0"s, fails("First byte equal to X and not P\n"sv)},
    {"P0", "P0 1 1 0"s, fails("Second byte equal to 0 and not 1, 2, 3, 4, 5 or 6\n"sv)},
    {"P7", "P7 1 1 0"s, fails("Second byte equal to 7 and not 1, 2, 3, 4, 5 or 6\n"sv)},
    {"LoneP", "P\n"s, fails("Second byte equal to \0 and not 1, 2, 3, 4, 5 or 6\n"sv)},
    {"LoneOtherCharacter", "Q\n"s, fails("First byte equal to Q and not P\n"sv)},
    {"TrailingMagicCharactersIgnored", "P1abc 1 1 1"s, valid()},
    {"P65IsFormat6", "P65 1 1 255 \x07\x08\x09"s, valid()},

    // ---- Width, height, max value ------------------------------------------
    {"MissingWidth", "P2"s, fails("Value width is missing\n"sv)},
    {"MissingHeight", "P2 3\n"s, fails("Value height is missing\n"sv)},
    {"MissingMaxValue", "P2 3 2\n"s, fails("Value max value is missing\n"sv)},
    {"WidthZero", "P2 0 1 255\n"s, fails("Invalid width 0\n"sv).accept_zero(0)},
    {"HeightZero", "P5 1 0 255\n"s, fails("Invalid height 0\n"sv).accept_zero(0)},
    {"MaxValueZero", "P2 1 1 0\n0\n"s, fails("Invalid max value 0\n"sv).accept_zero(0)},
    {"WidthPlus", "P2 +5 1 255 1 1 1 1 1"s, fails("Invalid width +5\n"sv)},
    {"WidthMinus", "P2 -1 1 255"s, fails("Invalid width -1\n"sv)},
    {"WidthTrailingLetter", "P2 3x 1 255"s, fails("Invalid width 3x\n"sv)},
    {"HashInsideLineIsToken", "P2 #3 1 255"s, fails("Invalid width #3\n"sv)},
    {"LeadingZeros", "P2 007 1 255 1 2 3 4 5 6 7"s, valid()},
    {"WidthWrapsNoMore", "P2 4294967297 1 255 7"s, fails("Invalid width 4294967297\n"sv)},
    {"MaxValueWrapsNoMore", "P2 1 1 4294967296 0"s, fails("Invalid max value 4294967296\n"sv)},
    {"HeightJustPastInt", "P5 1 2147483648 255"s, fails("Invalid height 2147483648\n"sv)},
    {"MaxValue65535", "P2 1 1 65535 65535"s, valid()},
    {"MaxValue65536", "P2 1 1 65536 65536"s, valid()},
    {"MaxValue65537", "P2 1 1 65537 0"s, fails("Max value 65537 superior to allowed upper bound 65536\n"sv)},
    {"MaxValueIntMax", "P2 1 1 2147483647 0"s,
     fails("Max value 2147483647 superior to allowed upper bound 65536\n"sv)},
    {"CommentsBetweenFields", "P2\n# a comment\n3 2\n# another\n255\n1 2 3 4 5 6\n"s, valid()},
    {"CommentsBeforeMagic", "# one\n# two\nP1 1 1 1"s, valid()},
    {"PbmHasNoMaxValue", "P1 2 1\n1 0\n"s, valid()},

    // ---- The line limit ----------------------------------------------------
    {"Line69PlusLineFeed", line_of(69, "\n"), valid()},
    {"LastLine70NoLineFeed", line_of(70, ""), valid()},
    {"Line70PlusLineFeed", line_of(70, "\n"), fails("Line 2 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"Line71", line_of(71, ""), fails("Line 2 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"FirstLineTooLong", "P1" + repeat(" ", 68) + "\n1 1 1", fails("Line 0 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"LineOf100AndLineFeedEndsLongLineInput", line_of(100, "\n"),
     fails("Line 2 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"LineOf101CutsLongLineToken", "P2 1 1 255\n" + repeat("0", 101), fails("Line 1 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"LongLineCutsRasterBeforeLastValue", "P2 2 1 255\n" + repeat(" ", 97) + "12 3\n",
     fails("Line 1 too long : read characters 71 superior to 70\n"sv).long_lines(1)},
    {"CommentLineTooLong", "#" + repeat("c", 69) + "\nP1 1 1 1", fails("Line 0 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"CarriageReturnCounts", "P1 1 1" + repeat(" ", 63) + "\r\n1", fails("Line 0 too long : read characters 71 superior to 70\n"sv).long_lines(0)},

    // With long lines, the byte over the limit ends the max value and is
    // consumed: the binary raster starts after it (an X would exceed 9).
    {"LongLineByteOverLimitEndsHeader", "P5 1 1" + repeat(" ", 93) + "9X\x07",
     fails("Line 0 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"LongLineAfterRasterNeverRead", "P2 1 1 255 7 " + repeat("x", 200), valid()},

    // ---- ASCII rasters -------------------------------------------------------
    {"TypicalPgm", "P2\n3 2\n255\n0 128 255\n7 8 9\n"s, valid()},
    {"PgmSampleOverMax", "P2\n3 2\n255\n0 128 255\n7 256 9\n"s, fails("value 256 in PPM/PGM superior to max value 255\n"sv)},
    {"PbmDigitsInOneToken", "P1 4 1\n0101"s, valid()},
    {"PbmDigitsAcrossLines", "P1 4 1\n01\n01\n"s, valid()},
    {"PbmRemainingCountStopsToken", "P1 2 1\n0101"s, valid()},
    {"PbmCharacterBeyondCountIgnored", "P1 2 1\n01x"s, valid()},
    {"PbmInvalidCharacter", "P1\n2 1\n2 0\n"s, fails("invalid character 2 in PBM ASCII at line 2\n"sv)},
    {"PbmInvalidCharacterLineFeedCounted", "P1\n2 1\n0 2\n"s, fails("invalid character 2 in PBM ASCII at line 3\n"sv)},
    {"PbmMinus", "P1 1 1 -1"s, fails("invalid character - in PBM ASCII at line 0\n"sv)},
    {"PbmLetterWhileTwoExpected", "P1 2 1 0a"s, fails("invalid character a in PBM ASCII at line 0\n"sv)},
    {"PbmLetterAfterLastValue", "P1 1 1 0a"s, valid()},
    {"PbmHashToken", "P1 1 1\n1 #1"s, valid()},
    {"PbmHashTokenFails", "P1 2 1\n1 #1"s, fails("invalid character # in PBM ASCII at line 1\n"sv)},
    {"PbmTooFew", "P1 3 1\n01"s, fails("Incorrect number of values: expected 3, actual 2\n"sv)},
    {"PgmTooFew", "P2 2 2 255\n1 2 3\n"s, fails("Incorrect number of values: expected 4, actual 3\n"sv)},
    {"PpmTooFew", "P3 1 1 255\n1 2\n"s, fails("Incorrect number of values: expected 3, actual 2\n"sv)},
    {"PgmNoRaster", "P2 1 1 255"s, fails("Incorrect number of values: expected 1, actual 0\n"sv)},
    {"PgmNegativeSample", "P2 1 1 255\n-1\n"s, fails("invalid value -1 in PPM/PGM at line 2\n"sv)},
    {"PgmFractionSample", "P2 1 1 255 1.5"s, fails("invalid value 1.5 in PPM/PGM at line 0\n"sv)},
    {"PgmHugeSample", "P2 1 1 255 99999999999"s, fails("invalid value 99999999999 in PPM/PGM at line 0\n"sv)},
    {"PgmPackedDigitsAreOneSample", "P2 1 1 100 0101"s, fails("value 101 in PPM/PGM superior to max value 100\n"sv)},
    {"PgmLeadingZerosSample", "P2 1 1 7 007"s, valid()},
    {"PpmSampleOverMax", "P3 1 1 15\n15 16 0\n"s, fails("value 16 in PPM/PGM superior to max value 15\n"sv)},
    {"AsciiTrailingGarbageNeverRead", "P2 1 1 255\n7 x"s, valid()},
    {"AsciiCommentsBetweenSamples", "P3 1 1 255\n1\n# c\n\n2\n#\n3"s, valid()},
    {"AsciiZeroSizeReadsNothing", "P2 0 5 255 garbage"s, fails("Invalid width 0\n"sv).accept_zero(0)},
    {"AsciiMaxValueZeroOnlyZero", "P2 1 2 0 0 1"s, fails("Invalid max value 0\n"sv).accept_zero(1)},
    {"AsciiMaxValueZeroAllZero", "P2 1 2 0 0 0"s, fails("Invalid max value 0\n"sv).accept_zero(0)},

    // ---- Images as writers produce them ----------------------------------------
    {"WriterP1", writer_image(1, 33, 17, 1), valid()},
    {"WriterP1Short", without_last_value(writer_image(1, 33, 17, 1)),
     fails("Incorrect number of values: expected 561, actual 560\n"sv)},
    {"WriterP2", writer_image(2, 20, 10, 255), valid()},
    {"WriterP2Short", without_last_value(writer_image(2, 20, 10, 255)),
     fails("Incorrect number of values: expected 200, actual 199\n"sv)},
    {"WriterP3SixteenBit", writer_image(3, 12, 8, 65535), valid()},
    {"WriterP3Short", without_last_value(writer_image(3, 12, 8, 65535)),
     fails("Incorrect number of values: expected 288, actual 287\n"sv)},
    {"WriterP3LowerMaxValue", replace_once(writer_image(3, 12, 8, 65535), "\n65535\n", "\n40000\n"),
     fails("value 47514 in PPM/PGM superior to max value 40000\n"sv)},
    {"WriterP4", writer_image(4, 37, 9, 1), valid()},
    {"WriterP4Short", without_last_value(writer_image(4, 37, 9, 1)),
     fails("Incorrect number of bytes : byte 4 missing for image line 8\n"sv)},
    {"WriterP5", writer_image(5, 40, 30, 255), valid()},
    {"WriterP5Short", without_last_value(writer_image(5, 40, 30, 255)),
     fails("Incorrect number of values: expected 1200, actual 1199\n"sv)},
    {"WriterP5TwelveBit", writer_image(5, 17, 5, 4095), valid()},
    {"WriterP5TwelveBitHalfSample", without_last_value(writer_image(5, 17, 5, 4095)),
     fails("Incorrect number of values: expected 85, actual 84\n"sv)},
    {"WriterP6", writer_image(6, 16, 16, 255), valid()},
    {"WriterP6Short", without_last_value(writer_image(6, 16, 16, 255)),
     fails("Incorrect number of values: expected 768, actual 767\n"sv)},

    // ---- Binary rasters ------------------------------------------------------
    {"P5Typical", "P5\n2 2\n255\n\x00\x80\xff\x10"s, valid()},
    {"P5ByteFFIsData", "P5 1 1 255 \xff"s, valid()},
    {"P5OverMax", "P5 3 1 200 \x00\xc8\xc9"s, fails("value 201 in PPM/PGM superior to max value 200\n"sv)},
    {"P5TooFew", "P5 2 2 255 \x01\x02\x03"s, fails("Incorrect number of values: expected 4, actual 3\n"sv)},
    {"P6TooFew", "P6 1 1 255 \x01\x02"s, fails("Incorrect number of values: expected 3, actual 2\n"sv)},
    {"P6Typical", "P6 2 1 255\n\x01\x02\x03\x04\x05\x06"s, valid()},
    {"P5TwoByte256", "P5 1 1 256 \x01\x00"s, valid()},
    {"P5TwoByte257", "P5 1 1 256 \x01\x01"s, fails("value 257 in PPM/PGM superior to max value 256\n"sv)},
    {"P5TwoByte1001", "P5 1 1 1000 \x03\xe9"s, fails("value 1001 in PPM/PGM superior to max value 1000\n"sv)},
    {"P5TwoByteMissingSecond", "P5 2 1 65535 \xff\xff\x01"s, fails("Incorrect number of values: expected 2, actual 1\n"sv)},
    {"P5TwoByte65535", "P5 1 1 65535 \xff\xff"s, valid()},
    {"P5TwoByte65536", "P5 1 1 65536 \xff\xff"s, valid()},
    {"P5CrLfLineFeedIsFirstSample", "P5 1 1 9\r\n"s, fails("value 10 in PPM/PGM superior to max value 9\n"sv)},
    {"P5CommentBytesAreData", "P5 4 1 255\n# x\n"s, valid()},
    {"P5NoLineLimitInRaster", "P5 200 1 255\n" + repeat("\n", 200), valid()},
    {"P5TrailingBytesNeverRead", "P5 1 1 255 \x01 trailing garbage"s, valid()},
    {"P4Width1", "P4 1 1\n\x80"s, valid()},
    {"P4Width8", "P4 8 1\n\xff"s, valid()},
    {"P4Width9NeedsTwoBytes", "P4 9 1\n\xff"s, fails("Incorrect number of bytes : byte 1 missing for image line 0\n"sv)},
    {"P4Width16", "P4 16 1\n\xff\xff"s, valid()},
    {"P4Width17NeedsThreeBytes", "P4 17 1\n\xff\xff"s, fails("Incorrect number of bytes : byte 2 missing for image line 0\n"sv)},
    {"P4TenByTwoShort", "P4 10 2\n\x01\x02\x03"s, fails("Incorrect number of bytes : byte 1 missing for image line 1\n"sv)},
    {"P4NoRaster", "P4 8 2\n"s, fails("Incorrect number of bytes : byte 0 missing for image line 0\n"sv)},
    {"P4SpaceAfterHeight", "P4 8 2 \x01\x02"s, valid()},
    {"P4ZeroWidthReadsNothing", "P4 0 3\n"s, fails("Invalid width 0\n"sv).accept_zero(0)},
    {"P5MaxValueZero", "P5 2 1 0 \x00\x01"s, fails("Invalid max value 0\n"sv).accept_zero(1)},
    {"P6ZeroHeight", "P6 4 0 255"s, fails("Invalid height 0\n"sv).accept_zero(0)},

    // ---- Block reads ---------------------------------------------------------
    // Short rasters: the count of complete samples wherever the raster ends.
    {"P5ShortInsideFirstBlock", "P5 " + std::to_string(block) + " 2 255\n" + std::string(block / 2, '\xff'),
     fails(values_short(2 * block, block / 2))},
    {"P5ShortOneByteBeforeBlockEnd", "P5 " + std::to_string(block) + " 2 255\n" + std::string(block - 1, '\x00'),
     fails(values_short(2 * block, block - 1))},
    {"P5ShortAtBlockEnd", "P5 " + std::to_string(block) + " 2 255\n" + std::string(block, '\x00'),
     fails(values_short(2 * block, block))},
    {"P5ShortOneByteIntoSecondBlock", "P5 " + std::to_string(block) + " 2 255\n" + std::string(block + 1, '\x00'),
     fails(values_short(2 * block, block + 1))},
    {"P5ComparedShortAtBlockEnd", "P5 " + std::to_string(block) + " 3 200\n" + std::string(block, '\xc8'),
     fails(values_short(3 * block, block))},
    {"P5ComparedShortInsideSecondBlock", "P5 " + std::to_string(block) + " 3 200\n" + std::string(block + 7, '\xc8'),
     fails(values_short(3 * block, block + 7))},
    {"P5ExactlyTwoBlocks", "P5 " + std::to_string(block) + " 2 200\n" + std::string(2 * block, '\xc8') + "\xff", valid()},
    {"P5BlockAndOneByte", "P5 " + std::to_string(block + 1) + " 1 200\n" + std::string(block + 1, '\x01') + "\xff", valid()},
    // Out-of-range samples: the first in file order, wherever it stands.
    {"P5OverMaxFirstByteOfSecondBlock", "P5 " + std::to_string(2 * block) + " 1 200\n" + put(std::string(2 * block, '\x07'), block, "\xc9"),
     fails("value 201 in PPM/PGM superior to max value 200\n"sv)},
    {"P5OverMaxLastByteOfFirstBlock", "P5 " + std::to_string(2 * block) + " 1 200\n" + put(std::string(2 * block, '\x07'), block - 1, "\xca"),
     fails("value 202 in PPM/PGM superior to max value 200\n"sv)},
    {"P5OverMaxFirstInFileOrderNotLargest", "P5 " + std::to_string(2 * block) + " 1 200\n" + put(put(put(std::string(2 * block, '\x07'), block / 2 + 9, "\xff"), block / 4 + 1, "\xc9"), block + 3, "\xfe"),
     fails("value 201 in PPM/PGM superior to max value 200\n"sv)},
    {"P5OverMaxBeforeShortEnd", "P5 " + std::to_string(2 * block) + " 1 200\n" + put(std::string(block + 9, '\x07'), block + 8, "\xd2"),
     fails("value 210 in PPM/PGM superior to max value 200\n"sv)},
    {"P5OverMaxLastSampleOfPartBlock", "P5 " + std::to_string(block + 3) + " 1 200\n" + put(std::string(block + 3, '\x00'), block + 2, "\xc9"),
     fails("value 201 in PPM/PGM superior to max value 200\n"sv)},
    {"P5MaxValue254ComparesEveryByte", "P5 " + std::to_string(block + 2) + " 1 254\n" + put(std::string(block + 2, '\xfe'), block + 1, "\xff"),
     fails("value 255 in PPM/PGM superior to max value 254\n"sv)},
    {"P6OverMaxInThirdBlock", "P6 " + std::to_string(block) + " 1 99\n" + put(std::string(3 * block, '\x63'), 2 * block + 5, "\x64"),
     fails("value 100 in PPM/PGM superior to max value 99\n"sv)},
    {"P5MaxValueZeroFailsLateByte", "P5 " + std::to_string(block + 5) + " 1 0\n" + put(std::string(block + 5, '\x00'), block + 4, "\x01"),
     fails("Invalid max value 0\n"sv).accept_zero(1)},
    // Two-byte samples: blocks end between samples; a sample cut after its
    // first byte is not counted.
    {"P5TwoByteShortInsideSampleAtBlockEnd", "P5 " + std::to_string(block) + " 1 65535\n" + std::string(block + 1, '\xff'),
     fails(values_short(block, block / 2))},
    {"P5TwoByteShortAtBlockEnd", "P5 " + std::to_string(block) + " 1 65535\n" + std::string(block, '\xff'),
     fails(values_short(block, block / 2))},
    {"P5TwoByteShortInsideLastSampleOfBlock", "P5 " + std::to_string(block) + " 1 1000\n" + std::string(block - 1, '\x03'),
     fails(values_short(block, block / 2 - 1))},
    {"P5TwoByteShortOneSampleIntoSecondBlock", "P5 " + std::to_string(block) + " 1 1000\n" + std::string(block + 3, '\x03'),
     fails(values_short(block, block / 2 + 1))},
    {"P5TwoByte1000AllAtMax", "P5 " + std::to_string(block) + " 1 1000\n" + repeat("\x03\xe8", block), valid()},
    {"P5TwoByteMostSignificantFirst", "P5 " + std::to_string(block) + " 1 1000\n" + put(std::string(block * 2, '\x00'), block + 2, "\x04\x00"),
     fails("value 1024 in PPM/PGM superior to max value 1000\n"sv)},
    {"P5TwoByteOverMaxLastSampleOfBlock", "P5 " + std::to_string(block) + " 1 1000\n" + put(repeat("\x03\xe8", block), block - 2, "\x03\xe9"),
     fails("value 1001 in PPM/PGM superior to max value 1000\n"sv)},
    {"P5TwoByteOverMaxFirstSampleOfSecondBlock", "P5 " + std::to_string(block) + " 1 1000\n" + put(repeat("\x03\xe8", block), block, "\x27\x10"),
     fails("value 10000 in PPM/PGM superior to max value 1000\n"sv)},
    // The header's 15 bytes leave every sample across an odd file offset,
    // this one across the first 4096-byte boundary of the file.
    {"P5TwoByteOverMaxAcrossFileOffset4096", "P5 3000 1 1000\n" + put(std::string(6000, '\x01'), 4096 - 15 - 1, "\x03\xea"),
     fails("value 1002 in PPM/PGM superior to max value 1000\n"sv)},
    {"P5TwoByteMaxValue65534", "P5 " + std::to_string(block) + " 1 65534\n" + put(std::string(2 * block, '\xff'), 0, "\xff\xfe"),
     fails("value 65535 in PPM/PGM superior to max value 65534\n"sv)},
    {"P6TwoByte65535NothingCompared", "P6 " + std::to_string(block) + " 1 65535\n" + std::string(6 * block, '\xff'), valid()},
    // PBM rows wider than a block: the byte and row indexes of the first
    // missing byte, whichever block the raster ends in.
    {"P4RowOfBlockAndOneShortAtBlockEnd", "P4 " + std::to_string(8 * block + 1) + " 3\n" + std::string(block, '\xff'),
     fails(row_short(block, 0))},
    {"P4RowOfBlockAndOneShortInSecondRow", "P4 " + std::to_string(8 * block + 8) + " 3\n" + std::string(block + 1, '\xff'),
     fails(row_short(0, 1))},
    {"P4RowOfBlockAndOneShortInThirdRow", "P4 " + std::to_string(8 * block + 8) + " 3\n" + std::string(2 * block + 5, '\x00'),
     fails(row_short(3, 2))},
    {"P4HalfBlockRowsShortAtBlockEnd", "P4 " + std::to_string(4 * block) + " 4\n" + std::string(block, '\x00'),
     fails(row_short(0, 2))},
    {"P4HalfBlockRowsShortAfterBlockEnd", "P4 " + std::to_string(4 * block) + " 4\n" + std::string(block + 3, '\x00'),
     fails(row_short(3, 2))},
    {"P4HalfBlockRowsComplete", "P4 " + std::to_string(4 * block - 7) + " 4\n" + std::string(2 * block, '\x00'), valid()},
    {"P4WidestRowsShort", "P4 2147483647 2147483647\n" + std::string(block + 5, '\x00'),
     fails(row_short(block + 5, 0))},

    // ---- Counts that must not wrap -------------------------------------------
    {"P5Count46341Squared", "P5 46341 46341 255\n0123456789"s,
     fails("Incorrect number of values: expected 2147488281, actual 10\n"sv)},
    {"P6CountWrapsToTwoNoMore", "P6 1431655766 1 255\n\x01\x02"s,
     fails("Incorrect number of values: expected 4294967298, actual 2\n"sv)},
    {"P3LargestCount", "P3 2147483647 2147483647 255 1 2 3"s,
     fails("Incorrect number of values: expected 13835058042397261827, actual 3\n"sv)},

    // ---- The bundled examples (examples/make-examples.sh) ------------------
    example("ExampleChecker", "valid/checker.pbm", valid()),
    example("ExamplePackedDigits", "valid/packed-digits.pbm", valid()),
    example("ExampleGradient", "valid/gradient.pgm", valid()),
    example("ExampleCommentBeforeMagicNumber", "valid/comment-before-magic-number.pgm", valid()),
    example("ExampleCrlfLines", "valid/crlf-lines.pgm", valid()),
    example("ExampleLineOf70Bytes", "valid/line-of-70-bytes.pgm", valid()),
    example("ExampleRedBlue", "valid/red-blue.ppm", valid()),
    example("ExampleCommentsBetweenSamples", "valid/comments-between-samples.ppm", valid()),
    example("ExampleStripesBinary", "valid/stripes-binary.pbm", valid()),
    example("ExamplePaddedRowsBinary", "valid/padded-rows-binary.pbm", valid()),
    example("ExampleRampBinary", "valid/ramp-binary.pgm", valid()),
    example("ExampleRamp16bitBinary", "valid/ramp-16bit-binary.pgm", valid()),
    example("ExampleRedBlue16bit", "valid/red-blue-16bit.ppm", valid()),
    example("ExampleTrailingDataBinary", "valid/trailing-data-binary.ppm", valid()),
    example("ExampleEmptyFile", "invalid/empty-file.pbm", fails("Value format is missing\n"sv)),
    example("ExampleLowercaseMagicNumber", "invalid/lowercase-magic-number.pgm", fails("First byte equal to p and not P\n"sv)),
    example("ExampleUnknownMagicNumber", "invalid/unknown-magic-number.pnm", fails("Second byte equal to 7 and not 1, 2, 3, 4, 5 or 6\n"sv)),
    example("ExampleZeroWidth", "invalid/zero-width.pgm", fails("Invalid width 0\n"sv).accept_zero(0)),
    example("ExampleMissingMaxValue", "invalid/missing-max-value.ppm", fails("Value max value is missing\n"sv)),
    example("ExampleMaxValueOver65536", "invalid/max-value-over-65536.pgm", fails("Max value 65537 superior to allowed upper bound 65536\n"sv)),
    example("ExampleLineTooLong", "invalid/line-too-long.pgm", fails("Line 3 too long : read characters 71 superior to 70\n"sv).long_lines(0)),
    example("ExampleCommentInsideLine", "invalid/comment-inside-line.pbm", fails("invalid character # in PBM ASCII at line 1\n"sv)),
    example("ExampleCommentBeforeBinaryRaster", "invalid/comment-before-binary-raster.pgm", fails("value 35 in PPM/PGM superior to max value 15\n"sv)),
    example("ExampleCrlfBeforeBinaryRaster", "invalid/crlf-before-binary-raster.pgm", fails("value 10 in PPM/PGM superior to max value 9\n"sv)),
    example("ExampleDigit2InBitmap", "invalid/digit-2-in-bitmap.pbm", fails("invalid character 2 in PBM ASCII at line 2\n"sv)),
    example("ExampleSampleOverMaxValue", "invalid/sample-over-max-value.pgm", fails("value 101 in PPM/PGM superior to max value 100\n"sv)),
    example("ExampleTooFewValues", "invalid/too-few-values.ppm", fails("Incorrect number of values: expected 6, actual 5\n"sv)),
    example("ExampleNegativeSample", "invalid/negative-sample.ppm", fails("invalid value -1 in PPM/PGM at line 3\n"sv)),
    example("ExampleShortRowBinary", "invalid/short-row-binary.pbm", fails("Incorrect number of bytes : byte 1 missing for image line 1\n"sv)),
    example("ExampleTwoByteSampleOverMax", "invalid/two-byte-sample-over-max.pgm", fails("value 1001 in PPM/PGM superior to max value 1000\n"sv)),
    example("ExampleShortRasterBinary", "invalid/short-raster-binary.ppm", fails("Incorrect number of values: expected 12, actual 9\n"sv)),

    // ---- ASCII rasters in chunks and blocks -----------------------------------
    // Tokens across the edge of the first 64-byte chunk, and K-digit tokens
    // at and just over max values of 3 and 5 digits.
    {"ChunkOverMaxAcrossChunkEdge", "P2 100 1 255\n" + spaced("1", 31) + "256\n" + spaced("1", 8) + ones_lines(2), fails("value 256 in PPM/PGM superior to max value 255\n"sv)},
    {"ChunkAtMaxAcrossChunkEdge", "P2 100 1 255\n" + spaced("1", 31) + "255\n" + spaced("1", 8) + ones_lines(2), valid()},
    {"ChunkMaxValue100Token101", "P2 100 1 100\n" + spaced("7", 20) + "\n" + spaced("100", 5) + "101\n" + spaced("7", 14) + ones_lines(2), fails("value 101 in PPM/PGM superior to max value 100\n"sv)},
    {"ChunkMaxValue65536Token65537", "P2 100 1 65536\n" + spaced("65536", 11) + "\n" + spaced("9", 28) + "65537" + ones_lines(2), fails("value 65537 in PPM/PGM superior to max value 65536\n"sv)},
    {"ChunkLeadingZerosWithinMaxLength", "P2 94 1 255\n" + spaced("0007", 12) + "\n" + spaced("007", 12) + "\n" + spaced("00255", 10) + ones_lines(2), valid()},
    {"ChunkLeadingZerosOverMax", "P2 94 1 255\n" + spaced("0007", 12) + "\n" + spaced("007", 12) + "\n" + spaced("00255", 9) + "0256" + ones_lines(2), fails("value 256 in PPM/PGM superior to max value 255\n"sv)},
    // The line limit with a column carried from chunk to chunk.
    {"ChunkLinesOf70Bytes", "P2 106 1 9\n" + spaced("1", 34) + "1\n" + spaced("1", 10) + "1" + ones_lines(2), valid()},
    {"ChunkLineOf71Bytes", "P2 105 1 9\n" + spaced("1", 35) + "\n" + spaced("1", 9) + "1" + ones_lines(2), fails("Line 1 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"ChunkRasterStartsLateOnItsLine", "P2 40 1" + repeat(" ", 50) + "9 " + spaced("1", 9) + "\n" + spaced("1", 31), fails("Line 0 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    // P1: digits past the count are not examined, but the token is read whole.
    {"ChunkPbmTokenPastCountOnLongLine", "P1 10 1\n" + repeat("0", 80) + "\n", fails("Line 1 too long : read characters 71 superior to 70\n"sv).long_lines(0)},
    {"ChunkPbmTokenPastCount", "P1 10 1\n" + repeat("01", 34) + "x\n", valid()},
    {"ChunkPbmTwoAfterChunkEdge", "P1 100 1\n" + spaced("01", 21) + "0\n0 2 " + spaced("1", 60), fails("invalid character 2 in PBM ASCII at line 2\n"sv)},
    // Comment lines, CR, tab, NUL and short rasters among full chunks.
    {"ChunkCommentLineThenFault", "P2 60 1 255\n" + spaced("1", 30) + "\n#" + repeat("c", 60) + "\n" + spaced("1", 29) + "-1\n", fails("invalid value -1 in PPM/PGM at line 4\n"sv)},
    {"ChunkCrLfAndTabs", "P3 10 2 255\r\n" + repeat("255\t0 7\r\n", 20), valid()},
    {"ChunkNulToken", "P2 40 1 255\n" + spaced("1", 30) + "\n\0 "s + spaced("1", 9), fails("invalid value  in PPM/PGM at line 2\n"sv)},
    {"ChunkEndsWithoutSeparator", "P2 40 1 255\n" + spaced("7", 30) + "\n" + spaced("7", 9) + "7", valid()},
    {"ChunkShortByOne", "P2 100 1 255\n" + repeat(spaced("7", 33) + "\n", 3), fails("Incorrect number of values: expected 100, actual 99\n"sv)},
    {"ChunkMaxValueZeroLateOne", "P2 70 1 0\n" + spaced("0", 30) + "\n" + spaced("0", 30) + "\n" + spaced("0", 9) + "1\n", fails("Invalid max value 0\n"sv).accept_zero(1)},
    {"ChunkMaxValueZeroAllZero", "P2 70 1 0\n" + spaced("0", 30) + "\n" + spaced("0", 30) + "\n" + spaced("0", 10), fails("Invalid max value 0\n"sv).accept_zero(0)},
    // A raster of more values than the block has bytes, so that no count can
    // end the first block's walk: the token that crosses the edge of the
    // chunk where it stops is found again from its last digits, here a 0.
    {"ChunkEdgeOverMaxInLongRaster", p2_of(ones_across(64 * 40, "1000") + ones_lines(ascii_block / 30 + 10)), fails("value 1000 in PPM/PGM superior to max value 255\n"sv)},
    // Across the end of the first block: the next read starts at the token
    // that crosses it.
    {"BlockEdgeOverMax", p2_of(ones_across_first_block(p2_of, "256")), fails("value 256 in PPM/PGM superior to max value 255\n"sv)},
    {"BlockEdgeAtMax", p2_of(ones_across_first_block(p2_of, "255")), valid()},
    {"BlockEdgeLeadingZeros", p2_of(ones_across_first_block(p2_of, "00000255")), valid()},
    {"BlockEdgePbmTwo", p1_of(ones_across_first_block(p1_of, "112")),
     fails("invalid character 2 in PBM ASCII at line " + line_of_first(ones_across_first_block(p1_of, "112"), "112") + "\n")},
    {"BlockEdgePbmLongToken", p1_of(ones_across_first_block(p1_of, "1111111111111111111111")), valid()},
    {"BlockEdgeShort", p2_one_short_of(ones_across_first_block(p2_one_short_of, "1")),
     fails(values_short(tokens_in(ones_across_first_block(p2_one_short_of, "1")) + 1, tokens_in(ones_across_first_block(p2_one_short_of, "1"))))},

    // ---- Hostile input -------------------------------------------------------
    // Sizes whose value count passes 32 bits, and rows of the largest size.
    {"P6LargestCountShortRaster", "P6 2147483647 2147483647 255\n\x01\x02\x03\x04"s,
     fails("Incorrect number of values: expected 13835058042397261827, actual 4\n"sv)},
    {"P1LargestCountShortRaster", "P1 2147483647 2147483647 0101"s,
     fails("Incorrect number of values: expected 4611686014132420609, actual 4\n"sv)},
    {"P4LargestWidthShortRow", "P4 2147483647 1\n\x01\x02"s, fails("Incorrect number of bytes : byte 2 missing for image line 0\n"sv)},
    {"P4LargestHeightShortRaster", "P4 1 2147483647\n\x80\x80"s, fails("Incorrect number of bytes : byte 0 missing for image line 2\n"sv)},
    // Digit strings of 10, 11 and 30 digits: beyond 2147483647 a number is invalid, not wrapped; leading zeros count for nothing.
    {"WidthTenDigitsLargestInt", "P5 2147483647 1 255 \x01"s, fails("Incorrect number of values: expected 2147483647, actual 1\n"sv)},
    {"WidthTenDigitsPastInt", "P5 9999999999 1 255 \x01"s, fails("Invalid width 9999999999\n"sv)},
    {"WidthElevenDigits", "P5 21474836470 1 255 \x01"s, fails("Invalid width 21474836470\n"sv)},
    {"WidthThirtyDigits", "P5 123456789012345678901234567890 1 255 \x01"s, fails("Invalid width 123456789012345678901234567890\n"sv)},
    {"WidthThirtyDigitsLeadingZeros", "P2 000000000000000000000000000002 1 255 7 8"s, valid()},
    {"HeightTenDigitsPastInt", "P2 1 4294967295 255 7"s, fails("Invalid height 4294967295\n"sv)},
    {"HeightElevenDigits", "P2 1 99999999999 255 7"s, fails("Invalid height 99999999999\n"sv)},
    {"HeightThirtyDigits", "P2 1 999999999999999999999999999999 255 7"s, fails("Invalid height 999999999999999999999999999999\n"sv)},
    {"HeightThirtyZeros", "P2 1 000000000000000000000000000000 255 7"s, fails("Invalid height 000000000000000000000000000000\n"sv).accept_zero(0)},
    {"MaxValueTenDigitsIs65536", "P5 1 1 0000065536 \xff\xff"s, valid()},
    {"MaxValueTenDigitsOverBound", "P5 1 1 1000000000 \x00"s, fails("Max value 1000000000 superior to allowed upper bound 65536\n"sv)},
    {"MaxValueElevenDigits", "P5 1 1 65536000000 \x00"s, fails("Invalid max value 65536000000\n"sv)},
    {"MaxValueThirtyDigits", "P3 1 1 655366553665536655366553665536 0 0 0"s, fails("Invalid max value 655366553665536655366553665536\n"sv)},
    {"MaxValueThirtyDigitsLeadingZeros", "P3 1 1 000000000000000000000000000255 255 0 7"s, valid()},
    {"SampleTenDigitsLargestInt", "P2 1 1 65536 2147483647"s, fails("value 2147483647 in PPM/PGM superior to max value 65536\n"sv)},
    {"SampleTenDigitsPastInt", "P3 1 1 255 1 2 4294967296"s, fails("invalid value 4294967296 in PPM/PGM at line 0\n"sv)},
    {"SampleElevenDigits", "P3 1 1 255\n1\n21474836470 3"s, fails("invalid value 21474836470 in PPM/PGM at line 2\n"sv)},
    {"SampleThirtyDigits", "P2 1 1 255\n123456789012345678901234567890\n"s,
     fails("invalid value 123456789012345678901234567890 in PPM/PGM at line 2\n"sv)},
    {"SampleThirtyDigitsLeadingZeros", "P2 1 1 255 000000000000000000000000000255"s, valid()},
    {"PbmThirtyDigitsOneShort", "P1 31 1 010101010101010101010101010101"s, fails("Incorrect number of values: expected 31, actual 30\n"sv)},
    // Lines of 10,000 bytes.
    {"HeaderLine10000", "P2" + repeat(" ", 9998) + "\n1 1 255 7", fails("Line 0 too long : read characters 71 superior to 70\n"sv)},
    {"HeaderToken10000", "P5" + repeat("5", 9998) + " 1 1 255 \x01", fails("Line 0 too long : read characters 71 superior to 70\n"sv)},
    {"CommentLine10000", repeat("#", 10000) + "\nP1 1 1 1", fails("Line 0 too long : read characters 71 superior to 70\n"sv)},
    {"BinaryRasterFillsLine10000", "P5 9986 1 255 " + repeat(" ", 9986), valid()},
    // Comment lines of the longest length: 69 bytes and the line feed.
    {"OnlyLongestCommentLines", repeat("#" + repeat("c", 68) + "\n", 2000), fails("Value format is missing\n"sv)},
    {"LongestCommentLinesThenImage", repeat("#" + repeat("#", 68) + "\n", 2000) + "P1 1 1 1", valid()},
    {"LongestCommentLinesCountedInRaster", "P1 2 1\n" + repeat("#" + repeat("c", 68) + "\n", 2000) + "0 2",
     fails("invalid character 2 in PBM ASCII at line 2001\n"sv)},
    // NUL and 0xFF in every field. A NUL ends the token as the checks read it.
    {"MagicNulFirst", "\0P1 1 1 1"s, fails("First byte equal to \0 and not P\n"sv)},
    {"MagicFfFirst", "\xffP1 1 1 1"s, fails("First byte equal to \xff and not P\n"sv)},
    {"MagicNulSecond", "P\0 1 1 1"s, fails("Second byte equal to \0 and not 1, 2, 3, 4, 5 or 6\n"sv)},
    {"MagicFfSecond", "P\xff 1 1 1"s, fails("Second byte equal to \xff and not 1, 2, 3, 4, 5 or 6\n"sv)},
    {"MagicNulAndFfAfterDigitIgnored", "P1\0\xff 1 1 1"s, valid()},
    {"NulIsNoSeparator", "P2\0" "3 1 255 7"s, fails("Incorrect number of values: expected 255, actual 0\n"sv)},
    {"WidthNul", "P2 \0 1 255 7"s, fails("Invalid width \n"sv)},
    {"WidthNulHidesTheRest", "P2 2\0x 1 255 7 8"s, valid()},
    {"WidthFf", "P2 \xff 1 255 7"s, fails("Invalid width \xff\n"sv)},
    {"WidthDigitThenFf", "P2 1\xff 1 255 7"s, fails("Invalid width 1\xff\n"sv)},
    {"HeightNul", "P5 1 \0 255 \x01"s, fails("Invalid height \n"sv)},
    {"HeightFf", "P5 1 \xff\xff 255 \x01"s, fails("Invalid height \xff\xff\n"sv)},
    {"MaxValueNul", "P6 1 1 \0 \0\0\0"s, fails("Invalid max value \n"sv)},
    {"MaxValueFf", "P6 1 1 25\xff \0\0\0"s, fails("Invalid max value 25\xff\n"sv)},
    {"MaxValueNulAfterDigits", "P5 1 1 255\0 \x07"s, valid()},
    {"PgmSampleNul", "P2 1 1 255 \0"s, fails("invalid value  in PPM/PGM at line 0\n"sv)},
    {"PpmSampleFf", "P3 1 1 255\n1 2 \xff\n"s, fails("invalid value \xff in PPM/PGM at line 2\n"sv)},
    {"PbmFf", "P1 1 1 \xff"s, fails("invalid character \xff in PBM ASCII at line 0\n"sv)},
    {"PbmNulTokensCountNothing", "P1 1 1 \0 \0 1"s, valid()},
    {"PbmOnlyNulTokens", "P1 1 1 \0 \0"s, fails("Incorrect number of values: expected 1, actual 0\n"sv)},
};
// clang-format on

}  // namespace case_table
