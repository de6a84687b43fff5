// libpnmval's decoding calls (include/pnmval.h): the check's result byte
// for byte, and the values that the file states, through every entry.
//
//   ctest -L library -R Decode        or        ./tests/decode_test
//
// The oracle for the values is a reader of the tests' own, written from
// the format alone (`stated`): the header's tokens, then the raster's
// values in file order, as far as they go. A decoding call must give the
// check's result (pnmval_check_memory's, every field), and its first
// values_read values must be the reader's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case_table.hpp"
#include "checker_ptr.hpp"
#include "cut_points.hpp"
#include "every_rules.hpp"
#include "fed_pieces.hpp"
#include "kernels/kernel.hpp"
#include "pnmval.h"
#include "result_fields.hpp"
#include "temp_dir.hpp"

using namespace std::literals;
using namespace case_table;

namespace {

const std::vector<pnmval_rules> all_rules = every_rules();

// ---- The tests' reader ----------------------------------------------------------

// Tokens as the format separates them: space, tab, CR and LF; a line whose
// first byte is '#' a comment; lines of at most `limit` bytes, the byte over
// it ending the tokens (where the check fails, or, with the long lines,
// stops reading).
struct token_reader {
  std::string_view in;
  std::size_t limit;
  std::size_t at = 0;
  std::size_t column = 0;
  bool ended = false;

  static bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  std::optional<std::string> next() {
    std::string token;
    bool comment = false;
    while (!ended && at < in.size()) {
      char const c = in[at++];
      if (token.empty() && column == 0 && c == '#') {
        comment = true;
      }
      if (++column > limit) {
        ended = true;
        break;
      }
      if (c == '\n') {
        column = 0;
        comment = false;
        if (!token.empty()) {
          break;
        }
        continue;
      }
      if (token.empty()) {
        if (!comment && !separator(c)) {
          token += c;
        }
      } else if (separator(c)) {
        break;
      } else {
        token += c;
      }
    }
    if (token.empty()) {
      return std::nullopt;
    }
    return token;
  }
};

std::optional<std::uint32_t> number_of(const std::optional<std::string>& token) {
  if (!token) {
    return std::nullopt;
  }
  // The check reads a token up to its first NUL.
  std::string const digits = token->substr(0, token->find('\0'));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char const digit : digits) {
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    if (value > INT32_MAX) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

// What the file states: its header, and its raster's values in file order
// as far as they can be read (PBM pixels 1 for black).
struct stated_image {
  int format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_value = 1;
  std::vector<std::uint32_t> values;
};

std::optional<stated_image> stated(std::string_view input, pnmval_rules rules) {
  token_reader tokens{input, rules == PNMVAL_RULES_LONG_LINES ? 100U : 70U};
  stated_image image;
  std::optional<std::string> const magic = tokens.next();
  if (!magic || magic->size() < 2 || (*magic)[0] != 'P' || (*magic)[1] < '1' || (*magic)[1] > '6') {
    return std::nullopt;
  }
  image.format = (*magic)[1] - '0';
  std::optional<std::uint32_t> const width = number_of(tokens.next());
  std::optional<std::uint32_t> const height = number_of(tokens.next());
  if (!width || !height) {
    return std::nullopt;
  }
  image.width = *width;
  image.height = *height;
  if (image.format != 1 && image.format != 4) {
    std::optional<std::uint32_t> const max_value = number_of(tokens.next());
    if (!max_value) {
      return std::nullopt;
    }
    image.max_value = *max_value;
  }
  std::uint64_t const samples = image.format == 3 || image.format == 6 ? 3 : 1;
  std::uint64_t const count = std::uint64_t{image.width} * image.height * samples;
  if (image.format == 1) {
    while (image.values.size() < count) {
      std::optional<std::string> const token = tokens.next();
      if (!token) {
        break;
      }
      for (char const digit : token->substr(0, token->find('\0'))) {
        if ((digit != '0' && digit != '1') || image.values.size() == count) {
          break;
        }
        image.values.push_back(digit == '1' ? 1U : 0U);
      }
    }
  } else if (image.format == 2 || image.format == 3) {
    while (image.values.size() < count) {
      std::optional<std::uint32_t> const value = number_of(tokens.next());
      if (!value) {
        break;
      }
      image.values.push_back(*value);
    }
  } else if (image.format == 4) {
    std::size_t const row_bytes = (image.width + 7) / 8;
    for (std::size_t byte = 0; tokens.at + byte < input.size() && byte < row_bytes * image.height; ++byte) {
      auto const bits = static_cast<unsigned char>(input[tokens.at + byte]);
      for (std::size_t bit = 0; bit < 8 && (byte % row_bytes) * 8 + bit < image.width; ++bit) {
        image.values.push_back((bits >> (7 - bit)) & 1U);
      }
    }
  } else {
    std::size_t const size = image.max_value > 255 ? 2 : 1;
    for (std::size_t at = tokens.at; at + size <= input.size() && image.values.size() < count; at += size) {
      auto const high = static_cast<unsigned char>(input[at]);
      std::uint32_t const low = static_cast<unsigned char>(input[at + 1 < input.size() ? at + 1 : at]);
      image.values.push_back(size == 1 ? std::uint32_t{high} : std::uint32_t{high} << 8U | low);
    }
  }
  return image;
}

// ---- What a decoding call wrote -----------------------------------------------

// Memory for one image, sized by prepare from the description: `extra`
// bytes of each row's stride past its bytes, filled with `fill` first.
struct sized_memory {
  std::vector<unsigned char> bytes;
  std::size_t extra = 0;
  unsigned char fill = 0xA5;
  int prepared = 0;
  bool refused = false;  // an image of more than 16 MiB
};

int prepare_memory(pnmval_output* output, const pnmval_image_info* image) {
  auto* const memory = static_cast<sized_memory*>(output->context);
  ++memory->prepared;
  std::size_t const stride = image->row_bytes + memory->extra;
  std::uint64_t const size = pnmval_image_size(image, stride);
  if (size > (std::uint64_t{1} << 24)) {
    memory->refused = true;
    return 1;
  }
  memory->bytes.assign(static_cast<std::size_t>(size), memory->fill);
  output->pixels = memory->bytes.data();
  output->capacity = memory->bytes.size();
  output->stride = stride;
  return 0;
}

pnmval_output output_for(sized_memory* memory, unsigned flags = 0) {
  pnmval_output output;
  pnmval_output_init(&output, nullptr, 0, 0);
  output.prepare = prepare_memory;
  output.context = memory;
  output.flags = flags;
  return output;
}

std::uint64_t decoded_count(const pnmval_image_info& image, std::uint64_t values_read);

// The values of the decoded image, in file order: `count` of them (for P4,
// the pixels of `count` raster bytes).
std::vector<std::uint32_t> decoded_values(const pnmval_output& output, std::uint64_t count) {
  pnmval_image_info const& image = output.image;
  std::vector<std::uint32_t> values;
  std::uint64_t const per_row = std::uint64_t(image.width) * unsigned(image.samples_per_pixel);
  count = decoded_count(image, count);
  std::size_t const stride = output.stride == 0 ? image.row_bytes : output.stride;
  auto const* const pixels = static_cast<const unsigned char*>(output.pixels);
  for (std::uint64_t k = 0; k < count; ++k) {
    const unsigned char* at = pixels + (k / per_row) * stride + (k % per_row) * unsigned(image.bytes_per_sample);
    if (image.bytes_per_sample == 1) {
      values.push_back(*at);
    } else if (image.bytes_per_sample == 2) {
      std::uint16_t sample = 0;
      std::memcpy(&sample, at, sizeof sample);
      values.push_back(sample);
    } else {
      std::uint32_t sample = 0;
      std::memcpy(&sample, at, sizeof sample);
      values.push_back(sample);
    }
  }
  return values;
}

// What a decoding call must give for an input: the check's result, and
// the values the file states, also as the bytes of the decoded image with
// rows that follow each other.
struct reference {
  pnmval_result checked;
  std::optional<stated_image> file;
  std::vector<unsigned char> contiguous;
};

reference reference_of(std::string_view input, pnmval_rules rules) {
  reference made;
  pnmval_check_memory(input.data(), input.size(), rules, &made.checked);
  made.file = stated(input, rules);
  if (made.file) {
    std::size_t const size = made.file->max_value <= 255 ? 1 : made.file->max_value <= 65535 ? 2 : 4;
    for (std::uint32_t const value : made.file->values) {
      unsigned char bytes[4];
      if (size == 1) {
        bytes[0] = static_cast<unsigned char>(value);
      } else if (size == 2) {
        auto const sample = static_cast<std::uint16_t>(value);
        std::memcpy(bytes, &sample, 2);
      } else {
        std::memcpy(bytes, &value, 4);
      }
      made.contiguous.insert(made.contiguous.end(), bytes, bytes + size);
    }
  }
  return made;
}

// The count of a result's values_read as pixels of the decoded image (for
// P4, values_read counts raster bytes).
std::uint64_t decoded_count(const pnmval_image_info& image, std::uint64_t values_read) {
  if (image.format != 4 || image.width <= 0) {
    return values_read;
  }
  std::uint64_t const row_bytes = (std::uint64_t(image.width) + 7) / 8;
  return values_read / row_bytes * std::uint64_t(image.width) +
         std::min<std::uint64_t>(values_read % row_bytes * 8, std::uint64_t(image.width));
}

// The decoded result and values of a call against the reference; `what`
// names the call.
void expect_decoded(const reference& want, const pnmval_result& decoded, const pnmval_output& output,
                    const sized_memory& memory, const std::string& what) {
  pnmval_result const& checked = want.checked;
  if (!memory.refused) {
    ASSERT_EQ(fields_of(decoded), fields_of(checked)) << what;
  }
  bool const raster_started = output.image.format != 0;
  // The description is known exactly when the header was read whole.
  ASSERT_EQ(memory.prepared, raster_started ? 1 : 0) << what;
  if (!raster_started) {
    ASSERT_EQ(decoded.values_read, 0U) << what;
    return;
  }
  ASSERT_EQ(output.image.format, checked.format) << what;
  ASSERT_EQ(output.image.width, checked.width) << what;
  ASSERT_EQ(output.image.height, checked.height) << what;
  ASSERT_EQ(output.image.max_value, checked.max_value) << what;
  if (memory.refused) {
    // A header too large for the tests' memory: refused by prepare.
    ASSERT_EQ(decoded.error, PNMVAL_ERROR_BUFFER) << what;
    return;
  }
  ASSERT_TRUE(want.file.has_value()) << what;
  std::uint64_t const count = decoded_count(output.image, decoded.values_read);
  ASSERT_LE(count, want.file->values.size()) << what;
  if (output.stride == output.image.row_bytes) {
    std::size_t const bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(output.image.bytes_per_sample);
    ASSERT_TRUE(bytes == 0 || std::memcmp(output.pixels, want.contiguous.data(), bytes) == 0) << what;
    return;
  }
  std::vector<std::uint32_t> const values = decoded_values(output, decoded.values_read);
  ASSERT_EQ(values, std::vector<std::uint32_t>(want.file->values.begin(),
                                               want.file->values.begin() + static_cast<std::ptrdiff_t>(count)))
      << what;
}

// ---- Feeding --------------------------------------------------------------------

// Every cut for a small input; for a large one those near its ends (the
// window: fewer under the sanitizers, tests/CMakeLists.txt) and the edges
// of a block, and a few between.
constexpr cut_plan decode_cuts{2048, PNMVAL_DECODE_CUT_WINDOW, 65521, 2};

// ---- Every row of the case table --------------------------------------------------

class DecodeRows : public testing::TestWithParam<Case> {};

TEST_P(DecodeRows, EveryEntryGivesTheChecksResultAndTheFilesValues) {
  Case const& row = GetParam();
  std::string_view const input = row.input;
  TempDir const folder("decode");
  std::string const path = folder.write("image", input);
  for (pnmval_rules const rules : all_rules) {
    std::string const named = pnmval_rules_name(rules);
    reference const want = reference_of(input, rules);
    {
      sized_memory memory;
      pnmval_output output = output_for(&memory);
      pnmval_result result;
      pnmval_decode_memory(input.data(), input.size(), rules, &output, &result);
      expect_decoded(want, result, output, memory, named + ", memory");
    }
    {
      // A stride past each row's bytes, with the gap left as it was.
      sized_memory memory;
      memory.extra = 3;
      pnmval_output output = output_for(&memory);
      pnmval_result result;
      pnmval_decode_path(path.c_str(), rules, &output, &result);
      expect_decoded(want, result, output, memory, named + ", path");
    }
    {
      sized_memory memory;
      pnmval_output output = output_for(&memory);
      int const descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(descriptor, 0);
      pnmval_result result;
      pnmval_decode_fd(descriptor, rules, &output, &result);
      ::close(descriptor);
      expect_decoded(want, result, output, memory, named + ", descriptor");
    }
    checker_ptr const checker = make_checker(rules);
    ASSERT_TRUE(checker);
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < input.size(); ++i) {
      every_byte.push_back(i);
    }
    std::vector<std::vector<std::size_t>> cuts;
    if (decode_cuts.window >= 100 || input.size() <= 65536) {
      cuts.push_back(every_byte);
    }
    for (std::size_t const cut : cut_points(input.size(), decode_cuts)) {
      cuts.push_back({cut});
    }
    for (std::vector<std::size_t> const& cut : cuts) {
      sized_memory memory;
      pnmval_output output = output_for(&memory);
      ASSERT_EQ(pnmval_checker_set_output(checker.get(), &output), PNMVAL_OK);
      pnmval_result const result = feed_cut(checker.get(), input, cut).result;
      expect_decoded(want, result, output, memory,
                     named + (cut.size() == 1 ? ", fed cut at " + std::to_string(cut[0]) : ", one-byte pieces"s));
      if (testing::Test::HasFatalFailure()) {
        return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeRows, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// Each kernel this machine runs, forced by name, and the token path alone
// ("none"): a plain raster's values from the bytes that the kernel accepts
// must be those the token path reads, in memory and fed in pieces.
TEST(DecodeKernels, EveryKernelGivesTheTokenPathsValues) {
  std::vector<const kernel*> kernels(every_kernel().begin(), every_kernel().end());
  kernels.push_back(&token_path_kernel);
  kernel const& chosen = kernel_in_use();
  for (const kernel* const forced : kernels) {
    if (!use_kernel(*forced)) {
      continue;  // not on this machine
    }
    for (Case const& row : cases) {
      std::string_view const input = row.input;
      if (input.size() < 2 || input[0] != 'P' || input[1] < '1' || input[1] > '3') {
        continue;
      }
      for (pnmval_rules const rules : all_rules) {
        reference const want = reference_of(input, rules);
        std::string const what =
            std::string(forced->name) + ", " + pnmval_rules_name(rules) + ", " + std::string(row.name);
        sized_memory memory;
        pnmval_output output = output_for(&memory);
        pnmval_result result;
        pnmval_decode_memory(input.data(), input.size(), rules, &output, &result);
        expect_decoded(want, result, output, memory, what + ", memory");
        checker_ptr const checker = make_checker(rules);
        ASSERT_TRUE(checker);
        for (std::size_t const cut : {input.size() / 3, input.size() / 2, input.size() - 1}) {
          sized_memory fed;
          pnmval_output into = output_for(&fed);
          ASSERT_EQ(pnmval_checker_set_output(checker.get(), &into), PNMVAL_OK);
          pnmval_result const decided =
              feed_cut(checker.get(), input, {cut, cut + 1 < input.size() ? cut + 1 : cut}).result;
          expect_decoded(want, decided, into, fed, what + ", fed cut at " + std::to_string(cut));
        }
        if (testing::Test::HasFatalFailure()) {
          use_kernel(chosen);
          return;
        }
      }
    }
  }
  use_kernel(chosen);
}

// ---- Random images, written and read back ------------------------------------------

// A writer of the tests': `values` (PBM: 1 black) in `format`, with a
// comment in the header, separators of every kind, P1 pixels in tokens of
// several digits, plain lines kept under 70 bytes.
std::string write_image(int format, int width, int height, int max_value, const std::vector<std::uint32_t>& values,
                        std::mt19937_64& random) {
  auto const pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::string image = "P" + std::to_string(format) + "\n# written by decode_test\n" + std::to_string(width) + "\t" +
                      std::to_string(height) + (format <= 3 ? "\r\n" : "\n");
  if (format != 1 && format != 4) {
    image += std::to_string(max_value) + "\n";
  }
  if (format == 4) {
    std::size_t const row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    for (int y = 0; y < height; ++y) {
      for (std::size_t byte = 0; byte < row_bytes; ++byte) {
        unsigned bits = 0;
        for (std::size_t bit = 0; bit < 8; ++bit) {
          std::size_t const x = byte * 8 + bit;
          // Padding bits of any value.
          unsigned const pixel = x < static_cast<std::size_t>(width)
                                     ? values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]
                                     : static_cast<unsigned>(pick(0, 1));
          bits |= pixel << (7 - bit);
        }
        image += static_cast<char>(bits);
      }
    }
    return image;
  }
  if (format >= 5) {
    for (std::uint32_t const value : values) {
      if (max_value > 255) {
        image += static_cast<char>(value >> 8);
      }
      image += static_cast<char>(value & 0xFF);
    }
    return image;
  }
  std::size_t column = 0;
  std::string const separators[] = {" ", "\t", "\r ", "  "};
  for (std::size_t i = 0; i < values.size();) {
    std::string token;
    if (format == 1) {
      // Up to 12 pixels in one token.
      for (int digits = pick(1, 12); digits > 0 && i < values.size(); --digits) {
        token += values[i++] != 0 ? '1' : '0';
      }
    } else {
      token = std::to_string(values[i++]);
    }
    std::string const& separator = separators[static_cast<std::size_t>(pick(0, 3))];
    if (column + token.size() + separator.size() + 1 > 69) {
      image += pick(0, 4) == 0 ? "\n# a comment between values\n" : "\n";
      column = 0;
    }
    image += token + separator;
    column += token.size() + separator.size();
  }
  return image + "\n";
}

TEST(DecodeRandom, ImagesOfEveryFormatReadBackAsWritten) {
  std::mt19937_64 random(20261231);
  auto const pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
  ASSERT_TRUE(checker);
  for (int i = 0; i < 600; ++i) {
    int const format = 1 + i % 6;
    int const width = pick(1, 45);
    int const height = pick(1, 9);
    int const max_value =
        format == 1 || format == 4
            ? 1
            : std::array{
                  1, 7, 200, 255, 256, 1000, 65535, 65536}[static_cast<std::size_t>(pick(0, format >= 5 ? 6 : 7))];
    std::size_t const count =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (format == 3 || format == 6 ? 3 : 1);
    std::vector<std::uint32_t> values(count);
    for (std::uint32_t& value : values) {
      value = static_cast<std::uint32_t>(pick(0, max_value));
    }
    std::string const image = write_image(format, width, height, max_value, values, random);
    std::string const what = "image " + std::to_string(i) + ": '" + image + "'";
    for (unsigned const flags : {0U, PNMVAL_OUTPUT_PBM_WHITE_255}) {
      sized_memory memory;
      memory.extra = static_cast<std::size_t>(pick(0, 2));
      pnmval_output output = output_for(&memory, flags);
      pnmval_result result;
      ASSERT_EQ(pnmval_decode_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &output, &result), PNMVAL_OK)
          << result.message << ", " << what;
      std::vector<std::uint32_t> want = values;
      if (flags != 0 && (format == 1 || format == 4)) {
        for (std::uint32_t& value : want) {
          value = value != 0 ? 0 : 255;
        }
      }
      ASSERT_EQ(decoded_values(output, result.values_read), want) << what;
      ASSERT_EQ(output.image.bytes_per_sample, max_value <= 255 ? 1 : max_value <= 65535 ? 2 : 4) << what;
    }
    // Fed at random cuts.
    std::vector<std::size_t> cuts;
    for (int p = pick(0, 5); p > 0; --p) {
      cuts.push_back(static_cast<std::size_t>(pick(0, static_cast<int>(image.size()))));
    }
    std::sort(cuts.begin(), cuts.end());
    sized_memory memory;
    pnmval_output output = output_for(&memory);
    ASSERT_EQ(pnmval_checker_set_output(checker.get(), &output), PNMVAL_OK);
    pnmval_result const result = feed_cut(checker.get(), image, cuts).result;
    ASSERT_EQ(result.error, PNMVAL_OK) << result.message << ", " << what;
    ASSERT_EQ(decoded_values(output, result.values_read), values) << what << " fed";
  }
}

// Each kernel this machine runs, forced by name, and the token path alone:
// binary rasters' samples copied, swapped and unpacked whole, by row and at
// every length that the vector loops and their ends take (1 to 300 samples
// a row), rows that follow each other and rows with a gap, a sample over the
// max value at a random place, in memory and fed in pieces with a sample
// split between two, P4 also with 255 for white; the values are the
// file's, a gap is left untouched.
TEST(DecodeKernels, EveryKernelGivesTheBinaryRastersValues) {
  std::vector<const kernel*> kernels(every_kernel().begin(), every_kernel().end());
  kernels.push_back(&token_path_kernel);
  kernel const& chosen = kernel_in_use();
  std::mt19937_64 random(20270101);
  auto const pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (const kernel* const forced : kernels) {
    if (!use_kernel(*forced)) {
      continue;  // not on this machine
    }
    for (int const format : {4, 5, 6}) {
      for (int const max_value : {1, 255, 1000, 65535}) {
        if ((format == 4) != (max_value == 1)) {
          continue;
        }
        for (int const width : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 128, 129, 300}) {
          int const height = pick(1, 3);
          std::size_t const samples = std::size_t(width) * (format == 6 ? 3 : 1) * std::size_t(height);
          std::vector<std::uint32_t> values(samples);
          for (std::uint32_t& value : values) {
            value = static_cast<std::uint32_t>(pick(0, max_value));
          }
          bool const over = max_value == 1000 && pick(0, 1) == 1;
          if (over) {
            values[static_cast<std::size_t>(pick(0, int(samples) - 1))] = 1001;
          }
          std::string const image = write_image(format, width, height, max_value, values, random);
          std::string const what = std::string(forced->name) + ", P" + std::to_string(format) + " " +
                                   std::to_string(width) + " x " + std::to_string(height) + " max " +
                                   std::to_string(max_value) + (over ? ", a sample over" : "");
          reference const want = reference_of(image, PNMVAL_RULES_STANDARD);
          ASSERT_EQ(want.checked.valid, over ? 0 : 1) << what;
          for (std::size_t const extra : {std::size_t{0}, std::size_t{3}}) {
            sized_memory memory;
            memory.extra = extra;
            pnmval_output output = output_for(&memory);
            pnmval_result result;
            pnmval_decode_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &output, &result);
            expect_decoded(want, result, output, memory, what + ", memory, gap " + std::to_string(extra));
            std::size_t const row_bytes = static_cast<std::size_t>(output.image.row_bytes);
            for (std::size_t at = row_bytes; at + extra <= memory.bytes.size(); at += row_bytes + extra) {
              ASSERT_TRUE(std::all_of(memory.bytes.begin() + std::ptrdiff_t(at),
                                      memory.bytes.begin() + std::ptrdiff_t(at + extra),
                                      [](unsigned char byte) { return byte == 0xA5; }))
                  << what << ", the gap after byte " << at;
            }
          }
          if (format == 4) {
            // Shown as viewers show it: 0 black, 255 white.
            sized_memory memory;
            pnmval_output output = output_for(&memory, PNMVAL_OUTPUT_PBM_WHITE_255);
            pnmval_result result;
            pnmval_decode_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &output, &result);
            std::vector<std::uint32_t> shown = values;
            for (std::uint32_t& value : shown) {
              value = value != 0 ? 0 : 255;
            }
            ASSERT_EQ(decoded_values(output, result.values_read), shown) << what << ", white 255";
          }
          checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
          ASSERT_TRUE(checker);
          // An odd place into the raster: a two-byte sample split.
          std::size_t const raster =
              format == 4 ? std::size_t(width + 7) / 8 * std::size_t(height) : samples * (max_value > 255 ? 2 : 1);
          std::size_t const cut = image.size() - raster + (raster / 2 | 1U);
          sized_memory fed;
          pnmval_output into = output_for(&fed);
          ASSERT_EQ(pnmval_checker_set_output(checker.get(), &into), PNMVAL_OK);
          pnmval_result const decided = feed_cut(checker.get(), image, {cut, cut + 1}).result;
          expect_decoded(want, decided, into, fed, what + ", fed cut at " + std::to_string(cut));
          if (testing::Test::HasFatalFailure()) {
            use_kernel(chosen);
            return;
          }
        }
      }
    }
  }
  use_kernel(chosen);
}

// ---- The caller's memory -------------------------------------------------------------

// Memory that ends where a page that may not be touched begins.
class GuardedMemory {
 public:
  explicit GuardedMemory(std::size_t size) : size_(size) {
    std::size_t const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    pages_ = (size + page - 1) / page * page + page;
    void* const map = ::mmap(nullptr, pages_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      std::abort();
    }
    base_ = static_cast<unsigned char*>(map);
    ::mprotect(base_ + pages_ - page, page, PROT_NONE);
    data_ = base_ + pages_ - page - size;
    std::memset(data_, 0x5A, size);
  }
  ~GuardedMemory() { ::munmap(base_, pages_); }
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;
  unsigned char* data() const { return data_; }
  bool untouched() const {
    return std::all_of(data_, data_ + size_, [](unsigned char byte) { return byte == 0x5A; });
  }

 private:
  std::size_t size_;
  std::size_t pages_;
  unsigned char* base_ = nullptr;
  unsigned char* data_ = nullptr;
};

struct memory_case {
  std::string_view name;
  std::string image;
  std::size_t stride;  // 0: the row's bytes
  std::size_t needed;  // the bytes the image takes at that stride
};

const memory_case memory_cases[] = {
    {"P5", writer_image(5, 13, 7, 200), 0, 13 * 7},
    {"P5Stride", writer_image(5, 13, 7, 255), 20, 6 * 20 + 13},
    {"P5Sixteen", writer_image(5, 13, 7, 65535), 0, 13 * 7 * 2},
    {"P6", writer_image(6, 5, 3, 99), 16, 2 * 16 + 15},
    {"P4", writer_image(4, 11, 5, 1), 0, 11 * 5},
    {"P1", writer_image(1, 11, 5, 1), 12, 4 * 12 + 11},
    {"P2", writer_image(2, 9, 4, 65536), 0, 9 * 4 * 4},
    {"P3", writer_image(3, 9, 4, 300), 60, 3 * 60 + 54},
};

class DecodeMemory : public testing::TestWithParam<memory_case> {};

// One byte short, under a guard page: refused after the header with nothing
// written; the exact size: decoded up to the guard.
TEST_P(DecodeMemory, OneByteTooFewIsRefusedAndTheExactSizeDecodes) {
  memory_case const& row = GetParam();
  pnmval_result checked;
  ASSERT_EQ(pnmval_check_memory(row.image.data(), row.image.size(), PNMVAL_RULES_STANDARD, &checked), PNMVAL_OK);
  {
    GuardedMemory const memory(row.needed - 1);
    pnmval_output output;
    pnmval_output_init(&output, memory.data(), row.needed - 1, row.stride);
    pnmval_result result;
    EXPECT_EQ(pnmval_decode_memory(row.image.data(), row.image.size(), PNMVAL_RULES_STANDARD, &output, &result),
              PNMVAL_ERROR_BUFFER);
    EXPECT_EQ(std::string(result.message), "Buffer of " + std::to_string(row.needed - 1) +
                                               " bytes too small: the image takes " + std::to_string(row.needed) +
                                               " bytes");
    EXPECT_EQ(result.values_read, 0U);
    EXPECT_EQ(result.values_expected, checked.values_expected);
    EXPECT_EQ(result.width, checked.width);
    EXPECT_EQ(pnmval_image_size(&output.image, row.stride), row.needed);
    EXPECT_TRUE(memory.untouched());
  }
  GuardedMemory const memory(row.needed);
  pnmval_output output;
  pnmval_output_init(&output, memory.data(), row.needed, row.stride);
  pnmval_result result;
  ASSERT_EQ(pnmval_decode_memory(row.image.data(), row.image.size(), PNMVAL_RULES_STANDARD, &output, &result),
            PNMVAL_OK);
  EXPECT_EQ(fields_of(result), fields_of(checked));
  std::optional<stated_image> const file = stated(row.image, PNMVAL_RULES_STANDARD);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(decoded_values(output, result.values_read), file->values);
  // The gap between a row's bytes and the next row's start is left as it was.
  std::size_t const row_bytes = static_cast<std::size_t>(output.image.row_bytes);
  std::size_t const stride = row.stride == 0 ? row_bytes : row.stride;
  for (std::size_t at = 0; at < row.needed; ++at) {
    if (at % stride >= row_bytes) {
      ASSERT_EQ(memory.data()[at], 0x5A) << "byte " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodeMemory, testing::ValuesIn(memory_cases),
                         [](const testing::TestParamInfo<memory_case>& row) { return std::string(row.param.name); });

TEST(DecodeMemory, AStrideBelowARowOrARefusingPrepareIsRefused) {
  std::string const image = writer_image(6, 4, 2, 255);
  std::array<unsigned char, 64> memory{};
  pnmval_output output;
  pnmval_output_init(&output, memory.data(), memory.size(), 11);
  pnmval_result result;
  EXPECT_EQ(pnmval_decode_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &output, &result),
            PNMVAL_ERROR_BUFFER);
  EXPECT_STREQ(result.message, "Stride 11 below the 12 bytes of a row");
  EXPECT_EQ(output.image.row_bytes, 12U);
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](unsigned char byte) { return byte == 0; }));

  output.stride = 0;
  output.prepare = [](pnmval_output*, const pnmval_image_info*) { return 1; };
  EXPECT_EQ(pnmval_decode_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &output, &result),
            PNMVAL_ERROR_BUFFER);
  EXPECT_STREQ(result.message, "No buffer for the image: its output refused an image of 4 x 2");
  EXPECT_STREQ(pnmval_error_name(PNMVAL_ERROR_BUFFER), "buffer-too-small");

  // An image with no pixel needs no memory.
  std::string const empty = "P5 0 3 255\n";
  pnmval_output_init(&output, nullptr, 0, 0);
  EXPECT_EQ(pnmval_decode_memory(empty.data(), empty.size(), PNMVAL_RULES_ACCEPT_ZERO, &output, &result), PNMVAL_OK);
}

TEST(DecodeMemory, BadArgumentsAreRefused) {
  std::string const image = "P5 1 1 255\nx";
  pnmval_result result;
  EXPECT_EQ(pnmval_decode_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, nullptr, &result),
            PNMVAL_ERROR_ARGUMENT);
  EXPECT_STREQ(result.message, "Bad argument: the output is null");
  pnmval_output output;
  pnmval_output_init(&output, nullptr, 0, 0);
  output.size = offsetof(pnmval_output, image);
  EXPECT_EQ(pnmval_decode_path("/nonexistent", PNMVAL_RULES_STANDARD, &output, &result), PNMVAL_ERROR_ARGUMENT);
  EXPECT_STREQ(result.message, "Bad argument: the output is of an unknown size");
  EXPECT_EQ(pnmval_checker_set_output(nullptr, nullptr), PNMVAL_ERROR_ARGUMENT);
  checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
  EXPECT_EQ(pnmval_checker_set_output(checker.get(), &output), PNMVAL_ERROR_ARGUMENT);
  EXPECT_EQ(pnmval_checker_set_output(checker.get(), nullptr), PNMVAL_OK);
  pnmval_image_info const none{};
  EXPECT_EQ(pnmval_image_size(&none, 0), 0U);
  pnmval_image_info huge{};
  huge.height = INT32_MAX;
  huge.row_bytes = 1;
  EXPECT_EQ(pnmval_image_size(&huge, SIZE_MAX), UINT64_MAX);
  EXPECT_EQ(pnmval_image_size(&huge, 0), std::uint64_t{INT32_MAX});
}

// ---- A checker: limits, a stream of images ------------------------------------------

TEST(DecodeChecker, LimitsRefuseBeforePrepareAndEveryImageOfAStreamDecodes) {
  pnmval_checker_options options;
  pnmval_checker_options_init(&options);
  options.max_width = 10;
  checker_ptr const limited(pnmval_checker_new(&options));
  ASSERT_TRUE(limited);
  sized_memory memory;
  pnmval_output output = output_for(&memory);
  ASSERT_EQ(pnmval_checker_set_output(limited.get(), &output), PNMVAL_OK);
  std::string const wide = writer_image(5, 11, 2, 255);
  pnmval_result result;
  EXPECT_EQ(pnmval_checker_check_memory(limited.get(), wide.data(), wide.size(), &result), PNMVAL_ERROR_LIMIT);
  EXPECT_STREQ(result.message, "Width 11 over the limit 10");
  EXPECT_EQ(memory.prepared, 0);

  // Three images one after the other in a file, each decoded by one call on
  // the same descriptor.
  std::string const images[] = {writer_image(6, 3, 2, 255), writer_image(2, 4, 3, 1000), writer_image(4, 9, 2, 1)};
  TempDir const folder("decode");
  std::string const path = folder.write("stream", images[0] + images[1] + images[2]);
  checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
  ASSERT_TRUE(checker);
  int const descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  for (std::string const& image : images) {
    sized_memory each;
    pnmval_output into = output_for(&each);
    ASSERT_EQ(pnmval_checker_set_output(checker.get(), &into), PNMVAL_OK);
    ASSERT_EQ(pnmval_checker_check_fd(checker.get(), descriptor, &result), PNMVAL_OK) << result.message;
    EXPECT_EQ(decoded_values(into, result.values_read), stated(image, PNMVAL_RULES_STANDARD)->values);
  }
  ::close(descriptor);
}

// Decoding calls on many threads at once, each into its own memory.
TEST(DecodeThreads, ThreadsDecodeAtOnce) {
  std::string const image = writer_image(6, 300, 200, 65535);
  std::vector<std::uint32_t> const want = stated(image, PNMVAL_RULES_STANDARD)->values;
  std::vector<std::thread> threads;
  std::vector<int> same(4, 0);
  for (std::size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        sized_memory memory;
        pnmval_output output = output_for(&memory);
        pnmval_result result;
        pnmval_decode_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &output, &result);
        same[t] += decoded_values(output, result.values_read) == want ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(same, std::vector<int>(4, 5));
}

}  // namespace
