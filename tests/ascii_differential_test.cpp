// The ASCII fast path against the token path, in-process, on seeded random
// and damaged plain rasters.
//
//   ctest -L differential
//   PNMVAL_DIFFERENTIAL_INPUTS=5000000 ctest -L differential     (a longer run)
//
// Compiled once and linked once per set of rules (standard, accept_zero,
// long_lines: tests/ascii_differential_rules.cpp) against libpnmval. Each
// input is written to a memfd, a regular file in memory, so
// that the fast path engages; it is checked once through the descriptor
// entry on the token path alone, then with each kernel this machine runs
// through the descriptor entry and through the memory entry, on the bytes
// themselves, and decoded in memory. Every check must give the same verdict,
// error kind, message, line and counts, and every decoding the same pixels
// as the token path's.
//
// The inputs: P1, P2 and P3 headers with comment lines and padding, so that
// the raster starts at varied lines, columns and file offsets; max values of
// 1 to 5 digits and the values around them; tokens with leading zeros; lines
// up to and past the line limit; CR, tab, comment lines, NUL, other bytes;
// P1 tokens that run past the count; rasters too short and too long; damage
// anywhere. One input in 63 is larger than a block, its damage around the
// block's end. Input i depends only on the seed and i, so the inputs are
// split into shards that CTest runs in parallel.
//
// A second sweep puts the bytes at the edges of the kernels' classes (the
// neighbours of the digits, of '#' and of each separator, bytes with the
// high bit, NUL, and bytes that share a separator's or a digit's low nibble)
// into valid rasters of each format, one byte an input, at every offset
// modulo 64 from the raster's start, where the kernels' chunks start: a
// kernel that moves one byte into or out of a class in one lane of its
// vectors is caught within a few hundred inputs.
//
//   PNMVAL_CLASS_EDGE_INPUTS=N    (the second sweep's count)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ascii_differential_rules.hpp"
#include "kernels/kernel.hpp"
#include "pnmval.h"
#include "scanner/input.hpp"

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

namespace {

constexpr std::uint64_t seed = 0x61736369692d6670;
constexpr std::size_t shard_count = 8;

std::size_t count_from(const char* variable, std::size_t otherwise) {
  const char* const text = std::getenv(variable);
  if (text == nullptr || *text == '\0') {
    return otherwise;
  }
  return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

std::size_t input_count() { return count_from("PNMVAL_DIFFERENTIAL_INPUTS", PNMVAL_DIFFERENTIAL_INPUTS); }

using random_engine = std::mt19937_64;

std::uint64_t below(random_engine& random, std::uint64_t bound) { return random() % bound; }
bool chance(random_engine& random, unsigned percent) { return below(random, 100) < percent; }

const char* const separators[] = {" ", " ", " ", " ", "\t", "\r", "  "};

std::string random_separator(random_engine& random) {
  return separators[below(random, sizeof separators / sizeof separators[0])];
}

// How often an input's tokens are odd: at or around the max value or a power
// of ten, or with leading zeros. Set for each input, so that some hold none.
thread_local unsigned odd_percent = 0;

// One sample token for max value `max`: mostly at random, now and then at
// and around the max value and the powers of ten, or with leading zeros.
std::string sample_token(random_engine& random, unsigned max) {
  std::uint64_t value = 0;
  switch (chance(random, odd_percent) ? below(random, 4) : 4) {
    case 0:
      value = max;
      break;
    case 1:
      value = max + 1U;
      break;
    case 2:
      value = max == 0 ? 0 : max - 1U;
      break;
    case 3: {
      std::uint64_t power = 1;
      for (std::uint64_t k = below(random, 6); k > 0; --k) {
        power *= 10;
      }
      value = chance(random, 50) ? power : power - 1;
      break;
    }
    default:
      value = below(random, std::uint64_t{max} + 1U);
      break;
  }
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on string::insert.
  std::string token;
  if (chance(random, odd_percent / 4)) {
    token.append(below(random, 3) + 1, '0');
  }
  token.append(std::to_string(value));
  return token;
}

// A PBM token of one to eight digits, rarely more.
std::string pbm_token(random_engine& random) {
  std::size_t length = chance(random, 5) ? below(random, 80) + 1 : below(random, 8) + 1;
  if (chance(random, 60)) {
    length = 1;
  }
  std::string token;
  for (std::size_t i = 0; i < length; ++i) {
    token += static_cast<char>('0' + below(random, 2));
  }
  return token;
}

// The header of a `format` raster of `count` values, ending with the one
// separator before the raster, with comment lines and padding before and
// between the fields.
std::string header(random_engine& random, int format, std::uint64_t count, unsigned max) {
  std::string text;
  for (std::uint64_t lines = below(random, 3); lines > 0; --lines) {
    text.append("# ").append(below(random, 60), 'c').append("\n");
  }
  text.append("P").append(std::to_string(format)).append(chance(random, 50) ? "\n" : " ");
  if (chance(random, 20)) {
    text += "# between\n";
  }
  // Padding on the last header line: the raster starts at varied columns.
  text.append(below(random, 40), ' ');
  std::uint64_t const values_per_pixel = format == 3 ? 3 : 1;
  std::uint64_t pixels = count / values_per_pixel;
  std::uint64_t width = pixels;
  std::uint64_t height = 1;
  if (pixels > 1 && chance(random, 50)) {
    for (std::uint64_t divisor = 2 + below(random, 7); divisor > 1; --divisor) {
      if (pixels % divisor == 0) {
        width = pixels / divisor;
        height = divisor;
        break;
      }
    }
  }
  if (chance(random, 3)) {
    width = 0;  // an empty raster, with accept_zero
  }
  text.append(std::to_string(width)).append(random_separator(random)).append(std::to_string(height));
  if (format != 1) {
    text.append(random_separator(random)).append(std::to_string(max));
  }
  char const last[] = {' ', '\n', '\n', '\t', '\r'};
  text += last[below(random, sizeof last)];
  return text;
}

// A raster of about `count` values (a few more or fewer now and then),
// wrapped at random widths around the line limit.
std::string raster(random_engine& random, int format, std::uint64_t count, unsigned max) {
  std::string text;
  std::uint64_t const wrap =
      chance(random, 20) ? differential_line_limit - 3 + below(random, 8) : 10 + below(random, differential_line_limit);
  std::uint64_t line = 0;
  std::int64_t extra = 0;
  if (chance(random, 15)) {
    extra = static_cast<std::int64_t>(below(random, 5)) - 2;
  }
  std::uint64_t values = 0;
  while (static_cast<std::int64_t>(values) < static_cast<std::int64_t>(count) + extra) {
    std::string const token = format == 1 ? pbm_token(random) : sample_token(random, max);
    values += format == 1 ? token.size() : 1;
    if (line > 0 && line + 1 + token.size() + 1 > wrap) {
      if (chance(random, 5)) {
        text += "\r";
      }
      text += "\n";
      line = 0;
      if (chance(random, odd_percent / 2)) {
        text.append("#").append(below(random, differential_line_limit + 2), 'c').append("\n");
      }
    } else if (line > 0) {
      std::string const separator = random_separator(random);
      text += separator;
      line += separator.size();
    }
    text += token;
    line += token.size();
  }
  if (chance(random, 80)) {
    text += "\n";
  }
  if (chance(random, 10)) {
    text += chance(random, 50) ? "x trailing" : "99999999 1";
  }
  return text;
}

char const damage_bytes[] = {'\0', '#', 'x', '-', '2', '\xff', '\r', '\t', ' ', '\n', '0', '9', '5', '\x0b', '+'};

// One to three faults, in the raster part from `from` on, near `around`
// when it is given.
void damage(random_engine& random, std::string& input, std::size_t from, std::size_t around) {
  for (std::uint64_t faults = below(random, 3) + 1; faults > 0 && input.size() > from; --faults) {
    std::size_t position = from + below(random, input.size() - from);
    if (around != 0 && around < input.size()) {
      position = around - std::min<std::size_t>(around - from, 200) + below(random, 400);
      position = std::min(position, input.size() - 1);
    }
    switch (below(random, 5)) {
      case 0:
      case 1:
        input[position] = damage_bytes[below(random, sizeof damage_bytes)];
        break;
      case 2:
        input.erase(position, 1);
        break;
      case 3:
        input.insert(position, 1, damage_bytes[below(random, sizeof damage_bytes)]);
        break;
      default:
        input.resize(position);
        break;
    }
  }
}

const unsigned max_values[] = {0, 1, 9, 10, 99, 100, 255, 999, 1000, 9999, 10000, 65535, 65536};

// Input `index` of the sweep.
std::string make_input(std::size_t index) {
  random_engine random(seed ^ (index * 0x9e3779b97f4a7c15U));
  int const format = static_cast<int>(below(random, 3)) + 1;
  unsigned max = 1;
  if (format != 1) {
    max = chance(random, 70) ? max_values[below(random, sizeof max_values / sizeof max_values[0])]
                             : static_cast<unsigned>(below(random, 65537));
  }
  unsigned const odd_percents[] = {0, 0, 1, 2, 5, 30};
  odd_percent = odd_percents[below(random, sizeof odd_percents / sizeof odd_percents[0])];
  // 63 and the shard count are coprime: every shard gets its share.
  bool const large = index % 63 == 62;
  std::uint64_t count = large ? input_capacity / (format == 1 ? 2 : 3) : below(random, 400);
  if (format == 3) {
    count -= count % 3;
  }
  std::string input = header(random, format, count, max);
  std::size_t const raster_start = input.size();
  input += raster(random, format, count, max);
  if (chance(random, 40)) {
    damage(random, input, raster_start, large ? raster_start + input_capacity : 0);
  }
  return input;
}

// The bytes at the edges of the classes: '/' and ':' beside the digits,
// '2' beside P1's '1'; '#' and its neighbours; each separator and its
// neighbours; NUL; bytes with the high bit, among them those that are a
// digit or a separator plus 128; bytes with a separator's or a digit's low
// nibble (what a table lookup on the low nibble sees); the digits 0, 1 and
// 9 themselves.
constexpr unsigned char edge_bytes[] = {'/',  ':',  '2',  '"',  '#',  '$',  0x1f, ' ',  '!',  0x08,
                                        '\t', '\n', 0x0b, 0x0c, '\r', 0x0e, 0x00, 0x80, 0xff, 0xa0,
                                        0xb0, 0xb9, 0xba, 0x89, 0x8a, 0x8d, 0xaf, 0x10, 0x19, 0x1a,
                                        0x1d, '@',  'I',  'J',  'M',  0x7f, 0xc0, '0',  '1',  '9'};
constexpr std::size_t edge_byte_count = sizeof edge_bytes;

// The max values of a P2 or P3 class-edge input, taken in turn: every
// length of max value, since the kernels judge short ones otherwise than
// long ones.
const unsigned edge_max_values[] = {255, 65535, 9, 9999, 99, 1000, 999, 65536, 10, 100};

// Class-edge input `index`: a valid raster of format 1 to 3, one byte of
// edge_bytes planted (in place of the raster's byte there, or, one time in
// three, before it) at an offset from the raster's start that is, for one
// byte and format, every value modulo 64 in turn (41 is odd, so k * 41
// walks them all). The first 40 * 3 * 64 inputs are every byte at every
// offset in every format once; one in 17 is larger than a block, the byte
// planted near the first block's end (the descriptor's, at the file's
// input_capacity, or the memory entry's, that far from the raster's start).
std::string make_class_edge_input(std::size_t index) {
  random_engine random(seed ^ 0x636c617373U ^ (index * 0x9e3779b97f4a7c15U));
  std::size_t const byte_index = index % edge_byte_count;
  int const format = static_cast<int>((index / edge_byte_count) % 3) + 1;
  std::size_t const round = index / (edge_byte_count * 3);
  std::size_t const offset = (round * 41 + byte_index * 13 + static_cast<std::size_t>(format) * 29) % 64;
  unsigned const max =
      format == 1 ? 1 : edge_max_values[(round + byte_index) % (sizeof edge_max_values / sizeof edge_max_values[0])];
  bool const large = index % 17 == 11;
  std::size_t const raster_bytes = large ? input_capacity + 512 : 640;
  // Tokens and separators, wrapped within the line limit, until the raster
  // holds raster_bytes; P3 in whole pixels.
  std::string text;
  std::uint64_t values = 0;
  std::uint64_t line = 0;
  std::uint64_t const wrap = 10 + below(random, differential_line_limit - 10);
  // Half the rasters have spaces and line feeds alone: a kernel that moves
  // a byte into a class and, with it, a tab or CR out of it declines those
  // rasters only where the byte is.
  bool const plain = (index / 7) % 2 == 0;
  while (text.size() < raster_bytes || (format == 3 && values % 3 != 0)) {
    std::string token;
    if (format == 1) {
      for (std::uint64_t digits = chance(random, 70) ? 1 : below(random, 8) + 1; digits > 0; --digits) {
        token += static_cast<char>('0' + below(random, 2));
      }
      values += token.size();
    } else {
      token = std::to_string(below(random, std::uint64_t{max} + 1U));
      values += 1;
    }
    if (line > 0 && line + 1 + token.size() + 1 > wrap) {
      text += !plain && chance(random, 10) ? "\r\n" : "\n";
      line = 0;
    } else if (line > 0) {
      std::string const separator = plain ? " " : random_separator(random);
      text += separator;
      line += separator.size();
    }
    text += token;
    line += token.size();
  }
  text += "\n";
  std::uint64_t const pixels = format == 3 ? values / 3 : values;
  std::string input = "P" + std::to_string(format) + "\n" + std::to_string(pixels) + " 1\n";
  if (format != 1) {
    input += std::to_string(max) + "\n";
  }
  std::size_t const raster_start = input.size();
  input += text;
  // Whole chunks before and after the byte's: the kernels take it.
  std::size_t position = raster_start + 64 * (1 + round % 4) + offset;
  if (large) {
    position = (round % 2 == 0 ? 0 : raster_start) + input_capacity - 64 + offset * 2;
  }
  auto const byte = static_cast<char>(edge_bytes[byte_index]);
  if (round % 3 == 2) {
    input.insert(position, 1, byte);
  } else {
    input[position] = byte;
  }
  return input;
}

struct outcome {
  pnmval_result result{};

  std::string message() const { return {result.message, result.message_length}; }
  bool operator==(const outcome& other) const {
    pnmval_result const& a = result;
    pnmval_result const& b = other.result;
    return a.valid == b.valid && a.error == b.error && message() == other.message() && a.line == b.line &&
           a.format == b.format && a.width == b.width && a.height == b.height && a.max_value == b.max_value &&
           a.values_expected == b.values_expected && a.values_read == b.values_read;
  }
};

std::ostream& operator<<(std::ostream& os, const outcome& o);

// Checks the memfd `file` from its start with `chosen`.
outcome check_file(int file, const kernel& chosen) {
  if (!use_kernel(chosen)) {
    std::abort();
  }
  if (::lseek(file, 0, SEEK_SET) != 0) {
    std::abort();
  }
  outcome have;
  pnmval_check_fd(file, differential_rules, &have.result);
  return have;
}

// Checks the bytes themselves with `chosen`.
outcome check_memory(std::string_view input, const kernel& chosen) {
  if (!use_kernel(chosen)) {
    std::abort();
  }
  outcome have;
  pnmval_check_memory(input.data(), input.size(), differential_rules, &have.result);
  return have;
}

// A decoding of the bytes themselves with `chosen`: its result, which must
// be the check's, and every byte of the memory it was given (rows a few
// bytes apart, each gap filled beforehand), which must be the token path's:
// the values of a plain raster's accepted bytes come from the kernel's own
// walk (kernels/plain_decode.hpp).
struct decoded {
  outcome result;
  std::vector<unsigned char> pixels;
};

int prepare_decoded(pnmval_output* output, const pnmval_image_info* image) {
  auto* const pixels = static_cast<std::vector<unsigned char>*>(output->context);
  std::size_t const stride = image->row_bytes + 3;
  std::uint64_t const size = pnmval_image_size(image, stride);
  if (size > (std::uint64_t{1} << 26)) {
    return 1;  // a hostile header's image: nothing to compare
  }
  pixels->assign(static_cast<std::size_t>(size), 0xA5);
  output->pixels = pixels->data();
  output->capacity = pixels->size();
  output->stride = stride;
  return 0;
}

// PBM pixels as the format has them (1 black) or, `white_255`, 0 and 255.
decoded decode_memory(std::string_view input, const kernel& chosen, bool white_255) {
  if (!use_kernel(chosen)) {
    std::abort();
  }
  decoded have;
  pnmval_output output;
  pnmval_output_init(&output, nullptr, 0, 0);
  output.prepare = prepare_decoded;
  output.context = &have.pixels;
  output.flags = white_255 ? PNMVAL_OUTPUT_PBM_WHITE_255 : 0;
  pnmval_decode_memory(input.data(), input.size(), differential_rules, &output, &have.result.result);
  return have;
}

std::string escaped(std::string_view bytes) {
  std::string text;
  for (char const c : bytes) {
    auto const byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      text += "\\n";
    } else if (byte < 32 || byte >= 127 || byte == '\\') {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      text += code;
    } else {
      text += c;
    }
  }
  return text;
}

std::ostream& operator<<(std::ostream& os, const outcome& o) {
  pnmval_result const& r = o.result;
  return os << (r.valid != 0 ? "valid" : "invalid") << " " << pnmval_error_name(r.error) << " \""
            << escaped(o.message()) << "\" line " << r.line << " P" << r.format << " " << r.width << "x" << r.height
            << " max " << r.max_value << " values " << r.values_read << "/" << r.values_expected;
}

// Every kernel this machine runs (the AVX-512 one only where it runs).
std::vector<const kernel*> kernels_here() {
  std::vector<const kernel*> kernels;
  for (const kernel* const candidate : every_kernel()) {
    if (candidate->runs_here()) {
      kernels.push_back(candidate);
    }
  }
  return kernels;
}

// The shard's inputs, made by `make`: each checked on the token path and
// with every kernel through both entries, which must agree. `mixed`: the
// inputs are valid and invalid at random, and the shard must hold both in
// number (a class-edge input's verdict is its byte's, and a shard's bytes
// are a few of edge_bytes).
void sweep(std::size_t shard, std::size_t count, std::string (*make)(std::size_t), const char* what, bool mixed) {
  std::vector<const kernel*> const kernels = kernels_here();
  ASSERT_FALSE(kernels.empty());
  int const file = ::memfd_create("pnmval-differential", 0);
  ASSERT_GE(file, 0);
  std::size_t valid = 0;
  std::size_t checked = 0;
  std::size_t mismatches = 0;
  for (std::size_t index = shard; index < count; index += shard_count) {
    std::string const input = make(index);
    ASSERT_EQ(::ftruncate(file, 0), 0);
    ASSERT_EQ(::pwrite(file, input.data(), input.size(), 0), static_cast<ssize_t>(input.size()));
    outcome const want = check_file(file, token_path_kernel);
    bool const white_255 = index / shard_count % 2 == 1;
    decoded const want_decoded = decode_memory(input, token_path_kernel, white_255);
    ++checked;
    valid += want.result.valid != 0 ? 1 : 0;
    for (const kernel* const each : kernels) {
      for (int const entry : {0, 1, 2}) {
        static const char* const entries[] = {", descriptor entry", ", memory entry", ", decoding in memory"};
        outcome have;
        bool same_pixels = true;
        if (entry == 2) {
          decoded const values = decode_memory(input, *each, white_255);
          have = values.result;
          same_pixels = values.pixels == want_decoded.pixels;
        } else {
          have = entry == 1 ? check_memory(input, *each) : check_file(file, *each);
        }
        if (!(have == want) || !same_pixels) {
          ++mismatches;
          ADD_FAILURE() << what << " " << index << ", kernel " << each->name << entries[entry] << ": have " << have
                        << ", want " << want << (same_pixels ? "" : ", other pixels than the token path's")
                        << "\n  input: \""
                        << (input.size() < 2000 ? escaped(input) : escaped(input.substr(0, 300)) + "...") << "\"";
          if (mismatches >= 10) {
            ::close(file);
            FAIL() << "stopping after 10 mismatches";
          }
        }
      }
    }
    if (!(want_decoded.result == want)) {
      ADD_FAILURE() << what << " " << index << ", decoding on the token path: have " << want_decoded.result << ", want "
                    << want;
    }
  }
  ::close(file);
  // The sweep must hold both kinds of input in number, or it tests little.
  if (mixed && checked >= 1000) {
    EXPECT_GT(valid, checked / 10) << "valid inputs: " << valid << " of " << checked;
    EXPECT_GT(checked - valid, checked / 10) << "invalid inputs: " << checked - valid << " of " << checked;
  }
  std::printf("shard %zu: %zu %ss, %zu valid, kernels:", shard, checked, what, valid);
  for (const kernel* const each : kernels) {
    std::printf(" %s", each->name);
  }
  std::printf("\n");
}

class Differential : public testing::TestWithParam<std::size_t> {};

TEST_P(Differential, KernelsAgreeWithTokenPath) { sweep(GetParam(), input_count(), make_input, "input", true); }

TEST_P(Differential, KernelsAgreeOnClassEdges) {
  sweep(GetParam(), count_from("PNMVAL_CLASS_EDGE_INPUTS", PNMVAL_CLASS_EDGE_INPUTS), make_class_edge_input,
        "class-edge input", false);
}

INSTANTIATE_TEST_SUITE_P(Shards, Differential, testing::Range<std::size_t>(0, shard_count));

}  // namespace
