// libpnmval's checkers (include/pnmval.h): input fed in pieces against the
// memory entry, limits, images one after the other on a descriptor, reads
// stopped by a signal, a cancelled thread, and the library loaded and
// unloaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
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

// What feeding `input` cut at `cuts` (increasing offsets) gives: the
// result, and the bytes of the input the image took (its end, when decided
// by a feed; the whole input when decided by finish).
// The cut points tried for an input: every one for a small input; for a
// large one, every one near its start and its end and near each edge of a
// block, and a stride between.
constexpr cut_plan fed_cuts{4096, 300, 16381, 3};

class FedRows : public testing::TestWithParam<Case> {};

// Fed in two pieces, cut at each point, and in one-byte pieces: the result
// of the memory entry, field by field; a feed that decides does so at the
// piece holding the image's last byte read.
TEST_P(FedRows, EveryCutGivesTheMemoryEntrysResult) {
  Case const& row = GetParam();
  for (pnmval_rules const rules : all_rules) {
    checker_ptr const checker = make_checker(rules);
    pnmval_result memory;
    pnmval_checker_check_memory(checker.get(), row.input.data(), row.input.size(), &memory);
    std::string const want = fields_of(memory);
    std::optional<std::size_t> first_end;
    for (std::size_t const cut : cut_points(row.input.size(), fed_cuts)) {
      fed_outcome const fed = feed_cut(checker.get(), row.input, {cut});
      ASSERT_EQ(fields_of(fed.result), want) << pnmval_rules_name(rules) << ", cut at " << cut;
      if (fed.decided_by_feed && fed.result.valid != 0) {
        // Where a valid image ends never depends on the cut.
        if (!first_end) {
          first_end = fed.image_end;
        }
        ASSERT_EQ(fed.image_end, *first_end) << pnmval_rules_name(rules) << ", cut at " << cut;
      }
    }
    std::vector<std::size_t> every_byte(row.input.size() > 0 ? row.input.size() - 1 : 0);
    for (std::size_t i = 0; i < every_byte.size(); ++i) {
      every_byte[i] = i + 1;
    }
    ASSERT_EQ(fields_of(feed_cut(checker.get(), row.input, every_byte).result), want)
        << pnmval_rules_name(rules) << ", one-byte pieces";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FedRows, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// ---- Random images at random cuts ---------------------------------------------

// A random small image of any format, valid or not, damaged or not.
std::string random_image(std::mt19937_64& random) {
  auto const pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  int const format = pick(1, 6);
  int const width = pick(0, 40);
  int const height = pick(0, 12);
  int const max_value = format == 1 || format == 4
                            ? 1
                            : std::array{1, 9, 15, 99, 200, 255, 256, 999, 65535}[static_cast<std::size_t>(pick(0, 8))];
  std::string image = "P" + std::to_string(format) + (pick(0, 3) == 0 ? "\n# a comment\n" : "\n");
  image += std::to_string(width) + " " + std::to_string(height) + "\n";
  if (format != 1 && format != 4) {
    image += std::to_string(max_value) + "\n";
  }
  int const samples = format == 3 || format == 6 ? 3 : 1;
  int const count = format == 4 ? height * ((width + 7) / 8) : width * height * samples;
  for (int i = 0; i < count; ++i) {
    int const value = pick(0, max_value + (pick(0, 200) == 0 ? 1 : 0));
    if (format == 1) {
      image += pick(0, 1) != 0 ? "1" : "0";
      image += pick(0, 3) == 0 ? "\n" : (pick(0, 1) != 0 ? " " : "");
    } else if (format == 2 || format == 3) {
      image += std::to_string(value);
      image += i % 16 == 15 ? "\n"s : (pick(0, 50) == 0 ? "\n# c\n"s : " "s);
    } else if (format == 4) {
      image += static_cast<char>(pick(0, 255));
    } else if (max_value > 255) {
      image += static_cast<char>(value >> 8);
      image += static_cast<char>(value & 0xff);
    } else {
      image += static_cast<char>(value);
    }
  }
  switch (pick(0, 5)) {
    case 0:  // a byte changed
      if (!image.empty()) {
        image[static_cast<std::size_t>(pick(0, static_cast<int>(image.size()) - 1))] = static_cast<char>(pick(0, 255));
      }
      break;
    case 1:  // cut short
      image.resize(static_cast<std::size_t>(pick(0, static_cast<int>(image.size()))));
      break;
    case 2:  // another image after it
      image += "P5 1 1 255\nx";
      break;
    default:
      break;
  }
  return image;
}

TEST(FedRandom, RandomImagesAtRandomCutsForEachRuleSet) {
  std::mt19937_64 random(20261220);
  for (pnmval_rules const rules : all_rules) {
    checker_ptr const checker = make_checker(rules);
    for (int i = 0; i < 20000; ++i) {
      std::string const image = random_image(random);
      pnmval_result memory;
      pnmval_check_memory(image.data(), image.size(), rules, &memory);
      std::vector<std::size_t> cuts;
      int const pieces = std::uniform_int_distribution<int>(0, 6)(random);
      for (int p = 0; p < pieces; ++p) {
        cuts.push_back(std::uniform_int_distribution<std::size_t>(0, image.size())(random));
      }
      std::sort(cuts.begin(), cuts.end());
      ASSERT_EQ(fields_of(feed_cut(checker.get(), image, cuts).result), fields_of(memory))
          << pnmval_rules_name(rules) << ", image " << i << " cut at " << testing::PrintToString(cuts) << ": '" << image
          << "'";
    }
  }
}

// ---- Plain rasters fed near their end, with each kernel ---------------------------

// Every kernel that runs here and the token path alone, each made the one
// every check uses while the test runs; the best again after it.
class EachKernel {
 public:
  EachKernel() {
    for (const kernel* const candidate : every_kernel()) {
      if (candidate->runs_here()) {
        kernels_.push_back(candidate);
      }
    }
    kernels_.push_back(&token_path_kernel);
  }
  EachKernel(const EachKernel&) = delete;
  EachKernel& operator=(const EachKernel&) = delete;
  ~EachKernel() { use_kernel(best_kernel()); }
  const std::vector<const kernel*>& all() const { return kernels_; }

 private:
  std::vector<const kernel*> kernels_;
};

// One image of the images fed: its result, where it ended (for a valid
// one), and which piece decided it (pieces.size() for finish).
struct fed_image {
  std::string fields;
  std::size_t end = 0;
  std::size_t piece = 0;
  bool operator==(const fed_image&) const = default;
};

std::ostream& operator<<(std::ostream& os, const fed_image& image) {
  return os << "{" << image.fields << ", end " << image.end << ", piece " << image.piece << "}";
}

// The images of `input` fed cut at `cuts`, as pnmval --all-images takes
// them: each piece fed on from where the image before ended in it, up to the
// first image that fails; the end decides the image in progress.
std::vector<fed_image> feed_images(pnmval_checker* checker, std::string_view input,
                                   const std::vector<std::size_t>& cuts) {
  std::vector<fed_image> images;
  pnmval_checker_reset(checker);
  bool fed = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    std::size_t const end = i < cuts.size() ? cuts[i] : input.size();
    std::vector<unsigned char> const piece(input.begin() + static_cast<std::ptrdiff_t>(start),
                                           input.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t at = 0; at < piece.size();) {
      std::size_t used = 0;
      pnmval_result result;
      if (pnmval_checker_feed(checker, piece.data() + at, piece.size() - at, &used, &result) == PNMVAL_NEED_MORE) {
        fed = true;
        break;
      }
      images.push_back({fields_of(result), result.valid != 0 ? start + at + used : 0, i});
      if (result.valid == 0) {
        return images;
      }
      at += used;
      fed = false;
    }
    start = end;
  }
  if (images.empty() || fed) {
    pnmval_result result;
    pnmval_checker_finish(checker, &result);
    images.push_back({fields_of(result), result.valid != 0 ? input.size() : 0, cuts.size() + 1});
  }
  return images;
}

// A P1 raster of 129 values in tokens of sixty digits and one of nine, and
// after it another image: cut anywhere (for the fast path, the cuts between
// 130 and 250 bytes before the raster's end matter), it is one valid image
// that ends at its raster's last line feed, then the other; the same image,
// ended by the input, alone. With each kernel and rule set.
TEST(FedPlainEnds, P1OfLongTokensEndsWhereItsRasterEndsAtEveryCut) {
  std::string const image =
      "P1 129 1\n" + std::string(60, '1') + "\n" + std::string(60, '1') + "\n" + std::string(9, '1') + "\n";
  std::string const next = "P2 1 1 9 7\n";
  std::string const input = image + next;
  EachKernel const kernels;
  for (pnmval_rules const rules : all_rules) {
    checker_ptr const checker = make_checker(rules);
    pnmval_result memory;
    pnmval_checker_check_memory(checker.get(), image.data(), image.size(), &memory);
    ASSERT_EQ(memory.valid, 1) << message_of(memory);
    pnmval_result second;
    pnmval_checker_check_memory(checker.get(), next.data(), next.size(), &second);
    for (const kernel* const each : kernels.all()) {
      ASSERT_TRUE(use_kernel(*each));
      for (std::size_t cut = 0; cut <= image.size(); ++cut) {
        // The image decided by the piece that holds its last line feed.
        std::size_t const last = cut == image.size() ? 0 : 1;
        std::vector<fed_image> const want = {{fields_of(memory), image.size(), last},
                                             {fields_of(second), input.size(), 1}};
        ASSERT_EQ(feed_images(checker.get(), input, {cut}), want)
            << pnmval_rules_name(rules) << ", kernel " << each->name << ", cut at " << cut;
        std::vector<fed_image> const alone = {{fields_of(memory), image.size(), last}};
        ASSERT_EQ(feed_images(checker.get(), image, {cut}), alone)
            << pnmval_rules_name(rules) << ", kernel " << each->name << ", cut at " << cut << ", image alone";
      }
    }
  }
}

// A random plain image of 129 values or more: P1 in tokens of 1 to 60
// digits, P2 and P3 with max values of 1 to 5 digits; lines within the
// limit but now and then one byte over it. Bad or not, in its last 300
// bytes: a byte no raster holds, a value over the max value, a comment, a
// value missing. Then another image, or a byte that is none.
std::string random_plain_image(std::mt19937_64& random, std::size_t* raster_end) {
  auto const pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto const index = [&](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  int const format = pick(1, 3);
  int const max_value = format == 1 ? 1 : std::array{1, 9, 10, 99, 255, 999, 1000, 9999, 65535}[index(9)];
  int const samples = format == 3 ? 3 : 1;
  int const width = pick(129 / samples + 1, 400 / samples);
  int const height = pick(1, 2);
  std::string image = "P" + std::to_string(format) + " " + std::to_string(width) + " " + std::to_string(height) + "\n";
  if (format != 1) {
    image += std::to_string(max_value) + "\n";
  }
  std::size_t const raster_start = image.size();
  std::size_t column = 0;
  auto const put = [&](const std::string& token) {
    // Now and then a line one byte too long.
    std::size_t const limit = pick(0, 400) == 0 ? 71 : 70;
    if (column + token.size() + 1 > limit) {
      image += "\n";
      column = 0;
    } else if (column != 0) {
      std::string const separator = std::array{" ", " ", "  ", "\t", "\r", "\n"}[index(6)];
      image += separator;
      column = separator == "\n" ? 0 : column + separator.size();
    }
    image += token;
    column += token.size();
  };
  long const count = static_cast<long>(width) * height * samples;
  for (long done = 0; done < count;) {
    std::string token;
    if (format == 1) {
      int const digits = static_cast<int>(std::min<long>(pick(0, 3) == 0 ? 1 : pick(1, 60), count - done));
      for (int i = 0; i < digits; ++i) {
        token += pick(0, 1) != 0 ? '1' : '0';
      }
      done += digits;
    } else {
      token = std::to_string(pick(0, max_value));
      ++done;
    }
    put(token);
  }
  image += std::array{"\n", " ", "\r\n"}[index(3)];
  if (pick(0, 1) == 0) {
    // Damage near the end.
    std::size_t const from = std::max(raster_start, image.size() - std::min<std::size_t>(image.size(), 300));
    std::size_t const at = std::uniform_int_distribution<std::size_t>(from, image.size() - 2)(random);
    switch (pick(0, 4)) {
      case 0:
        image[at] = std::array{'x', '2', '\0', '\v', '-'}[index(5)];
        break;
      case 1:
        image.insert(at, std::to_string(max_value + 1) + " ");
        break;
      case 2:
        image.insert(at, "\n# comment\n");
        break;
      case 3:
        image.insert(at, "9");
        break;
      default:
        // A value short: its digits go.
        while (at < image.size() && image[at] >= '0' && image[at] <= '9') {
          image.erase(at, 1);
        }
        break;
    }
  }
  *raster_end = image.size();
  return image + (pick(0, 1) == 0 ? "P5 1 1 255\n\x07"s : "x"s);
}

// Random plain images fed cut 0 to 300 bytes before the end of their
// raster (and again with a second cut after the first), with each kernel:
// the images, their results and where they end are those of the token path
// alone, which never reads a byte it does not need: so a bad image is
// decided at the piece that holds its first bad byte, and a valid one at
// the piece that ends its raster. The first image's result is the memory
// entry's.
TEST(FedPlainEnds, RandomPlainImagesDecidedAtTheTokenPathsPieceWithEachKernel) {
  std::mt19937_64 random(20270101);
  EachKernel const kernels;
  std::size_t bad = 0;
  for (int i = 0; i < PNMVAL_FED_END_IMAGES; ++i) {
    pnmval_rules const rules = all_rules[static_cast<std::size_t>(i) % std::size(all_rules)];
    checker_ptr const checker = make_checker(rules);
    std::size_t raster_end = 0;
    std::string const input = random_plain_image(random, &raster_end);
    pnmval_result memory;
    pnmval_checker_check_memory(checker.get(), input.data(), input.size(), &memory);
    bad += memory.valid == 0 ? 1 : 0;
    for (std::size_t back = 0; back <= std::min<std::size_t>(300, raster_end); ++back) {
      std::size_t const cut = raster_end - back;
      std::size_t const second = std::uniform_int_distribution<std::size_t>(cut, input.size())(random);
      for (std::vector<std::size_t> const& cuts :
           {std::vector<std::size_t>{cut}, std::vector<std::size_t>{cut, second}}) {
        ASSERT_TRUE(use_kernel(token_path_kernel));
        std::vector<fed_image> const want = feed_images(checker.get(), input, cuts);
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(want[0].fields, fields_of(memory)) << "image " << i << ": '" << input << "'";
        for (const kernel* const each : kernels.all()) {
          ASSERT_TRUE(use_kernel(*each));
          ASSERT_EQ(feed_images(checker.get(), input, cuts), want)
              << pnmval_rules_name(rules) << ", kernel " << each->name << ", image " << i << " cut at "
              << testing::PrintToString(cuts) << ": '" << input << "'";
        }
      }
    }
  }
  // Both kinds in number, or the sweep tests little.
  EXPECT_GT(bad, static_cast<std::size_t>(PNMVAL_FED_END_IMAGES) / 5);
  EXPECT_LT(bad, static_cast<std::size_t>(PNMVAL_FED_END_IMAGES) * 4 / 5);
}

// ---- Limits -------------------------------------------------------------------

struct LimitCase {
  std::string_view name;
  std::string header;  // the image's header; a raster of zeros follows
  std::uint64_t pnmval_checker_options::*limit;
  std::uint64_t value;
  std::string_view message;  // empty: within the limit
};

const LimitCase limit_cases[] = {
    {"WidthOver", "P5\n101 2\n255\n", &pnmval_checker_options::max_width, 100, "Width 101 over the limit 100"},
    {"WidthAt", "P5\n100 2\n255\n", &pnmval_checker_options::max_width, 100, ""},
    {"HeightOver", "P2\n1 7\n9\n", &pnmval_checker_options::max_height, 6, "Height 7 over the limit 6"},
    {"ValuesOverPpm", "P6\n10 10\n255\n", &pnmval_checker_options::max_values, 299, "Values 300 over the limit 299"},
    {"ValuesAtPpm", "P3\n10 10\n255\n", &pnmval_checker_options::max_values, 300, ""},
    {"ValuesOverPbm", "P1\n10 10\n", &pnmval_checker_options::max_values, 99, "Values 100 over the limit 99"},
    {"RasterBytesTwoByteSamples", "P5\n10 10\n256\n", &pnmval_checker_options::max_raster_bytes, 199,
     "Raster bytes 200 over the limit 199"},
    {"RasterBytesPbmRows", "P4\n9 10\n", &pnmval_checker_options::max_raster_bytes, 19,
     "Raster bytes 20 over the limit 19"},
    {"RasterBytesAtPbm", "P4\n9 10\n", &pnmval_checker_options::max_raster_bytes, 20, ""},
    {"RasterBytesNotOfPlain", "P2\n10 10\n65535\n", &pnmval_checker_options::max_raster_bytes, 1, ""},
};

// The raster of zeros that `header` announces.
std::string with_raster(const std::string& header) {
  int format = header[1] - '0';
  unsigned width = 0;
  unsigned height = 0;
  unsigned max_value = 1;
  std::sscanf(header.c_str() + 2, "%u %u %u", &width, &height, &max_value);
  if (format == 1 || format == 4) {
    max_value = 1;
  }
  std::size_t const samples = (format == 3 || format == 6) ? 3 : 1;
  std::size_t const values = std::size_t{width} * height * samples;
  if (format == 4) {
    return header + std::string(height * ((width + 7) / 8), '\0');
  }
  if (format >= 5) {
    return header + std::string(values * (max_value > 255 ? 2 : 1), '\0');
  }
  return header + repeat("0\n", values);
}

TEST(Limits, RefusedAfterTheHeaderHavingUsedNoRasterByte) {
  for (LimitCase const& row : limit_cases) {
    SCOPED_TRACE(row.name);
    pnmval_checker_options options;
    pnmval_checker_options_init(&options);
    options.*row.limit = row.value;
    checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD, options);
    std::string const image = with_raster(row.header);
    pnmval_result result;
    pnmval_checker_check_memory(checker.get(), image.data(), image.size(), &result);
    // The entries without a checker know no limits.
    pnmval_result plain;
    EXPECT_EQ(pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &plain), PNMVAL_OK);
    if (row.message.empty()) {
      EXPECT_EQ(result.error, PNMVAL_OK) << message_of(result);
      continue;
    }
    EXPECT_EQ(result.error, PNMVAL_ERROR_LIMIT);
    EXPECT_EQ(message_of(result), row.message);
    EXPECT_EQ(result.values_read, 0U);
    EXPECT_EQ(result.values_expected, plain.values_expected);
    // Fed the header alone: decided by that piece, all of which it used.
    std::size_t used = 0;
    pnmval_result fed;
    ASSERT_EQ(pnmval_checker_feed(checker.get(), row.header.data(), row.header.size(), &used, &fed), PNMVAL_DECIDED);
    EXPECT_EQ(used, row.header.size());
    EXPECT_EQ(fields_of(fed), fields_of(result));
  }
}

TEST(Limits, OptionsOfAnUnknownSizeOrRulesRefused) {
  pnmval_checker_options options;
  pnmval_checker_options_init(&options);
  EXPECT_EQ(options.size, sizeof options);
  options.size = sizeof options - 1;
  errno = 0;
  EXPECT_EQ(pnmval_checker_new(&options), nullptr);
  EXPECT_EQ(errno, EINVAL);
  pnmval_checker_options_init(&options);
  int const unknown = 7;
  std::memcpy(&options.rules, &unknown, sizeof unknown);
  EXPECT_EQ(pnmval_checker_new(&options), nullptr);
  checker_ptr const defaults(pnmval_checker_new(nullptr));
  EXPECT_NE(defaults, nullptr);
}

// ---- Images one after the other -----------------------------------------------

const std::string three_images[] = {"P5 2 2 200\n\x01\x02\x03\x04"s, "P2\n2 1\n9\n1 9\n"s, "P1 3 1\n1 0 1\n"s};

std::string concatenated(std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) {
    all += three_images[i];
  }
  return all;
}

// Checks `count` images on `fd`, one call each; then the end of the input
// ("Value format is missing").
void expect_images_on(pnmval_checker* checker, int fd, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    pnmval_result result;
    EXPECT_EQ(pnmval_checker_check_fd(checker, fd, &result), PNMVAL_OK) << "image " << i << ": " << message_of(result);
    EXPECT_EQ(result.format, three_images[i][1] - '0') << "image " << i;
  }
  pnmval_result result;
  EXPECT_EQ(pnmval_checker_check_fd(checker, fd, &result), PNMVAL_ERROR_FIELD_MISSING) << message_of(result);
}

TEST(Stream, TwoAndThreeImagesThroughAFileAPipeAndPieces) {
  TempDir const folder("checker");
  for (std::size_t const count : {2U, 3U}) {
    SCOPED_TRACE(count);
    std::string const all = concatenated(count);
    checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
    // A file.
    int const file = ::open(folder.write("images.pnm", all).c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    expect_images_on(checker.get(), file, count);
    ::close(file);
    // A pipe, written whole before the checks.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], all.data(), all.size()), static_cast<ssize_t>(all.size()));
    ::close(ends[1]);
    expect_images_on(checker.get(), ends[0], count);
    ::close(ends[0]);
    // Pieces: each feed's `used` tells where the next image starts.
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t used = 0;
      pnmval_result result;
      std::string_view const rest = std::string_view(all).substr(start);
      ASSERT_EQ(pnmval_checker_feed(checker.get(), rest.data(), rest.size(), &used, &result), PNMVAL_DECIDED);
      EXPECT_EQ(result.error, PNMVAL_OK) << message_of(result);
      // A plain raster's last value ends at its separator, which it takes.
      EXPECT_EQ(used, three_images[i].size());
      start += used;
    }
    EXPECT_EQ(start, all.size());
  }
}

// ---- Reads stopped by a signal, a cancelled thread -------------------------------

void on_alarm(int) {}

// Whether the thread `tid` of this process sleeps in the kernel (state S in
// /proc: a read or an open that waits), as seen within `deadline`: what a
// test waits for before it signals or cancels the thread, rather than for
// a time that a loaded machine may not keep.
bool asleep_within(pid_t tid, std::chrono::steady_clock::duration deadline) {
  auto const end = std::chrono::steady_clock::now() + deadline;
  std::string const stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
  do {
    if (FILE* const file = std::fopen(stat.c_str(), "r")) {
      char line[512];
      bool const read = std::fgets(line, sizeof line, file) != nullptr;
      std::fclose(file);
      const char* const after_name = read ? std::strrchr(line, ')') : nullptr;
      if (after_name != nullptr && after_name[1] == ' ' && after_name[2] == 'S') {
        return true;
      }
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST(Signals, AStalledPipeReadReturnsAtTheSignal) {
  struct sigaction action {};
  action.sa_handler = on_alarm;  // without SA_RESTART
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
  for (bool const stop : {true, false}) {
    pnmval_checker_options options;
    pnmval_checker_options_init(&options);
    options.flags = stop ? PNMVAL_CHECKER_STOP_ON_SIGNAL : 0U;
    checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD, options);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "P5 2 2 255\n\x01", 12), 12);
    pthread_t const reader = pthread_self();
    pid_t const reader_tid = ::gettid();
    std::atomic<bool> done{false};
    // The signal, each time the check is seen asleep in its read (a signal
    // before the read starts interrupts nothing): with the option, until
    // the check returns; without it, three times, and then the rest of the
    // raster. Each wait has a deadline: a check that never sleeps fails
    // the test rather than hang it.
    std::thread signaller([&] {
      for (int sent = 0; !done && (stop || sent < 3); ++sent) {
        if (!asleep_within(reader_tid, 30s)) {
          ADD_FAILURE() << "the check was not seen waiting in its read within 30 s";
          break;
        }
        pthread_kill(reader, SIGUSR1);
      }
      if (!stop || !done) {
        EXPECT_EQ(::write(ends[1], "\x02\x03\x04", 3), 3);  // the rest: ends a check still waiting
      }
    });
    pnmval_result result;
    pnmval_error const error = pnmval_checker_check_fd(checker.get(), ends[0], &result);
    done = true;
    signaller.join();
    if (stop) {
      EXPECT_EQ(error, PNMVAL_ERROR_INTERRUPTED);
      EXPECT_EQ(message_of(result), "Interrupted by a signal");
      EXPECT_EQ(result.system_error, EINTR);
    } else {
      EXPECT_EQ(error, PNMVAL_OK) << message_of(result);
    }
    ::close(ends[0]);
    ::close(ends[1]);
  }
  sigaction(SIGUSR1, &before, nullptr);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* const folder = ::opendir("/proc/self/fd"); folder != nullptr) {
    while (::readdir(folder) != nullptr) {
      ++count;
    }
    ::closedir(folder);
  }
  return count;
}

TEST(Cancel, AThreadCancelledInAPathCheckLeavesNoDescriptorOpen) {
  TempDir const folder("checker-cancel");
  std::string const fifo = folder.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that keeps the FIFO open and sends part of a header.
  int const keep = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(keep, 0);
  std::size_t const before = open_descriptors();
  for (int round = 0; round < 20; ++round) {
    for (bool const own_checker : {false, true}) {
      struct call {
        std::string path;
        bool own_checker;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> started{false};
      } arguments{fifo, own_checker};
      pthread_t thread;
      ASSERT_EQ(pthread_create(
                    &thread, nullptr,
                    [](void* raw) -> void* {
                      auto* const args = static_cast<call*>(raw);
                      pnmval_checker* const checker = args->own_checker ? pnmval_checker_new(nullptr) : nullptr;
                      pthread_cleanup_push([](void* c) { pnmval_checker_free(static_cast<pnmval_checker*>(c)); },
                                           checker);
                      args->tid = ::gettid();
                      args->started = true;
                      pnmval_result result;
                      if (checker != nullptr) {
                        pnmval_checker_check_path(checker, args->path.c_str(), &result);
                      } else {
                        pnmval_check_path(args->path.c_str(), PNMVAL_RULES_STANDARD, &result);
                      }
                      pthread_cleanup_pop(1);
                      return nullptr;
                    },
                    &arguments),
                0);
      while (!arguments.started) {
        std::this_thread::yield();
      }
      // Cancelled once it waits in the FIFO's read, its descriptor open.
      EXPECT_TRUE(asleep_within(arguments.tid, 30s)) << "the check was not seen waiting within 30 s";
      ASSERT_EQ(pthread_cancel(thread), 0);
      void* status = nullptr;
      ASSERT_EQ(pthread_join(thread, &status), 0);
      EXPECT_EQ(status, PTHREAD_CANCELED);
    }
  }
  EXPECT_EQ(open_descriptors(), before);
  ::close(keep);
}

// ---- O_DIRECT -------------------------------------------------------------------

// A descriptor opened with O_DIRECT: every entry on it gives the memory
// entry's result, the flag is back on the descriptor after, and a checker
// checks the images that follow each other on it.
TEST(DirectDescriptor, ReadLikeAnyOther) {
  TempDir const folder("checker-direct");
  std::string const binary = "P5 1000 300 200\n"s + std::string(300000, '\x07');
  std::string const plain = "P2 17 2000 255\n"s + repeat(repeat("255 ", 16) + "255\n", 2000);
  std::string const bad = "P5 1000 300 200\n"s + std::string(200000, '\x07') + "\xc9"s + std::string(99999, '\x07');
  for (std::string const& image : {binary, plain, bad}) {
    std::string const path = folder.write("image.pnm", image + image);
    int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0 && errno == EINVAL) {
      GTEST_SKIP() << "the filesystem of " << folder.path() << " refuses O_DIRECT (tmpfs before Linux 6.6)";
    }
    ASSERT_GE(fd, 0) << std::strerror(errno);
    pnmval_result memory;
    pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &memory);
    pnmval_result result;
    pnmval_check_fd(fd, PNMVAL_RULES_STANDARD, &result);
    EXPECT_EQ(fields_of(result), fields_of(memory));
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_DIRECT, 0) << "O_DIRECT not put back";
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
    for (int i = 0; i < (memory.valid != 0 ? 2 : 1); ++i) {
      pnmval_checker_check_fd(checker.get(), fd, &result);
      EXPECT_EQ(fields_of(result), fields_of(memory)) << "image " << i;
    }
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_DIRECT, 0) << "O_DIRECT not put back";
    ::close(fd);
  }
}

// ---- Loading and unloading ------------------------------------------------------

#ifdef PNMVAL_SHARED_LIBRARY
// Each cycle loads the shared library, checks a descriptor (which makes the
// thread's block and the key) and a fed image, and unloads it: the heap in
// use stays where it was, and the last cycle's checks work as the first's.
TEST(Unload, TwoThousandLoadAndUnloadCyclesKeepTheHeapFlat) {
  std::string const image = "P5 2 2 255\n\x01\x02\x03\x04"s;
  TempDir const folder("checker-unload");
  std::string const path = folder.write("image.pgm", image);
  auto const cycle = [&] {
    void* const library = ::dlopen(PNMVAL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using check_path = pnmval_error (*)(const char*, pnmval_rules, pnmval_result*);
    auto const check = reinterpret_cast<check_path>(::dlsym(library, "pnmval_check_path"));
    ASSERT_NE(check, nullptr);
    pnmval_result result;
    EXPECT_EQ(check(path.c_str(), PNMVAL_RULES_STANDARD, &result), PNMVAL_OK) << message_of(result);
    ASSERT_EQ(::dlclose(library), 0);
  };
  for (int i = 0; i < 50; ++i) {
    cycle();
  }
  std::size_t const before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) {
    cycle();
    if (HasFatalFailure() || HasNonfatalFailure()) {
      FAIL() << "cycle " << i;
    }
  }
  std::size_t const after = mallinfo2().uordblks;
  // One block left behind a cycle would be 128 KiB; 2,000 of them 256 MB.
  EXPECT_LT(after, before + 64U * 1024U) << "heap in use: " << before << " bytes before, " << after << " after";
}
#endif

}  // namespace
