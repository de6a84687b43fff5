// Deterministic mutation sweep: every deliverable on a few thousand damaged
// images, checking what must hold for any input whatsoever.
//
//   ctest -L mutation        or        ./tests/mutation_test
//
// From a fixed seed, each input is a small valid image of one of the six
// formats with one to three mutations: bit flips, byte changes, deletions,
// truncation, inserted separators, '#', NUL, 0xFF, long runs of one byte
// (lines around the line limits), duplicated chunks, and changed digits or
// whole numbers in the header. Every input runs through all twelve builds.
// Checked for each: the program exits (no signal, so no sanitizer finding
// under the sanitizer build, no timeout) with status 0 or 1; standard output
// stays empty; the silent builds write nothing to standard error; the
// diagnostics build writes nothing on success and exactly one message ending
// in its only line feed on failure, with the standard build's status; the
// nine standard builds agree; a file the standard build accepts is accepted
// by the accept-zero and long-lines builds too.
//
// The inputs are split into shards that CTest runs in parallel; input i
// depends only on the seed and i, never on the sharding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builds.hpp"
#include "run_program.hpp"

using namespace std::literals;

namespace {

constexpr std::uint64_t seed = 0x706e6d76616c2024;           // fixed: the sweep is the same on every run
constexpr std::size_t input_count = PNMVAL_MUTATION_INPUTS;  // tests/CMakeLists.txt: fewer under the sanitizers
constexpr std::size_t shard_count = 20;
// Generous: a run takes about a millisecond, but CI machines may be slow and
// busy, and the sanitizer build is slower.
constexpr std::chrono::seconds timeout{20};

// Small valid images of every format: comments, both sample widths, PBM rows
// with padding bits.
const std::string_view fixtures[] = {
    "P1\n# a comment\n4 2\n0101\n1 0 1 0\n"sv,
    "P2\n3 2\n255\n0 128 255\n7 8 9\n"sv,
    "P2 2 2 65536\n65536 0\n# between\n1 65535\n"sv,
    "P3 2 1 15\n15 0 7 1 2 3\n"sv,
    "P4\n9 2\n\xff\x80\x01\x00"sv,
    "P5 3 2 200\n\x00\xc8\x10\x20#\n"sv,
    "P5\n2 1\n1000\n\x03\xe8\x00\x07"sv,
    "P6 2 1 255\n\x01\x02\x03\xfd\xfe\xff"sv,
    "P6 1 1 65535\r\xff\xff\x00\x00\x12\x34"sv,
};

// Header numbers that sit on a boundary of some check.
const std::string_view numbers[] = {
    "0"sv,
    "1"sv,
    "8"sv,
    "9"sv,
    "255"sv,
    "256"sv,
    "65535"sv,
    "65536"sv,
    "65537"sv,
    "46341"sv,
    "1431655766"sv,
    "2147483647"sv,
    "2147483648"sv,
    "4294967296"sv,
    "000000000000000000000000000001"sv,
    "123456789012345678901234567890"sv,
};

class Mutator {
 public:
  explicit Mutator(std::uint64_t index) : random_(seed ^ (index * 0x9e3779b97f4a7c15U)) {}

  std::string make() {
    std::string input(fixtures[below(std::size(fixtures))]);
    std::uint64_t const mutations = 1 + below(3);
    for (std::uint64_t i = 0; i < mutations; ++i) {
      mutate(input);
    }
    return input;
  }

 private:
  // A number in [0, bound); the raw engine output is the same everywhere,
  // unlike the standard distributions.
  std::uint64_t below(std::uint64_t bound) { return random_() % bound; }
  std::size_t position(const std::string& input, bool at_end_too) {
    return static_cast<std::size_t>(below(input.size() + (at_end_too ? 1 : 0)));
  }

  // Not std::string::insert, on which g++ 12 gives a false -Wrestrict.
  void insert(std::string& input, std::string_view bytes) {
    std::size_t const at = position(input, true);
    std::string result = input.substr(0, at);
    result += bytes;
    result += std::string_view(input).substr(at);
    input = std::move(result);
  }

  void mutate(std::string& input) {
    if (input.empty()) {
      insert(input, "P"sv);
      return;
    }
    switch (below(12)) {
      case 0: {  // flip one bit
        char& byte = input[position(input, false)];
        byte = static_cast<char>(static_cast<unsigned char>(byte) ^ (1U << below(8)));
        break;
      }
      case 1:  // set one byte to any value
        input[position(input, false)] = static_cast<char>(below(256));
        break;
      case 2:  // cut the file short
        input.resize(position(input, false));
        break;
      case 3:  // delete one byte
        input.erase(position(input, false), 1);
        break;
      case 4:  // a separator
        insert(input, " \t\r\n"sv.substr(below(4), 1));
        break;
      case 5:
        insert(input, below(2) == 0 ? "#"sv : "\n#"sv);
        break;
      case 6:
        insert(input, "\0"sv);
        break;
      case 7:
        insert(input, "\xff"sv);
        break;
      case 8:  // a long run of one byte, around one of the line limits
      {
        static constexpr std::size_t lengths[] = {68, 69, 70, 71, 98, 99, 100, 101, 150};
        std::size_t const length = below(4) == 0 ? below(160) : lengths[below(std::size(lengths))];
        std::string run(length, "01 #x9\t"[below(7)]);
        if (below(2) == 0) {
          run += '\n';
        }
        insert(input, run);
        break;
      }
      case 9:  // duplicate a chunk
      {
        std::size_t const from = position(input, false);
        std::string const chunk = input.substr(from, 1 + below(16));
        insert(input, chunk);
        break;
      }
      case 10:  // change one digit in the header
      case 11:  // or replace a whole header number
      {
        std::vector<std::size_t> digits;
        for (std::size_t i = 0; i < input.size() && i < 16; ++i) {
          if (input[i] >= '0' && input[i] <= '9' && !(i > 0 && input[i - 1] == 'P')) {
            digits.push_back(i);
          }
        }
        if (digits.empty()) {
          insert(input, numbers[below(std::size(numbers))]);
          break;
        }
        std::size_t const at = digits[below(digits.size())];
        if (below(2) == 0) {
          input[at] = static_cast<char>('0' + below(10));
        } else {
          std::size_t begin = at;
          std::size_t end = at;
          while (begin > 0 && input[begin - 1] >= '0' && input[begin - 1] <= '9') {
            --begin;
          }
          while (end < input.size() && input[end] >= '0' && input[end] <= '9') {
            ++end;
          }
          input.replace(begin, end - begin, numbers[below(std::size(numbers))]);
        }
        break;
      }
    }
  }

  std::mt19937_64 random_;
};

// Bytes as a C string literal, for a failure message that can become a row
// of the command-line case table.
std::string escaped(std::string_view bytes) {
  std::string text;
  bool after_hex = false;  // a hex digit right after \xNN would extend it
  for (char const c : bytes) {
    auto const byte = static_cast<unsigned char>(c);
    bool const hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (after_hex && hex_digit) {
      text += "\"\"";
    }
    after_hex = false;
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 15];
      after_hex = true;
    }
  }
  return text;
}

// Checks every build on one file, and that each exits with `every_status`
// when one is given. Returns the problems found, empty when there are none.
std::string check_all_builds(const std::string& file, std::optional<int> every_status = std::nullopt) {
  std::string problems;
  auto problem = [&problems](const Build& build, std::string_view what) {
    problems += "  ";
    problems += build.name;
    problems += ": ";
    problems += what;
    problems += '\n';
  };
  const Build* first_standard = nullptr;
  int standard_status = -1;
  std::vector<std::pair<const Build*, RunResult>> runs;
  for (const Build& build : all_builds()) {
    RunResult r = run_program({build.path, file}, timeout);
    if (!r.exited || (r.status != 0 && r.status != 1)) {
      problem(build, "have " + describe(r) + ", want exit 0 or 1; standard error: " + escaped(r.err));
      continue;
    }
    if (every_status && r.status != *every_status) {
      problem(build, "have " + describe(r) + ", want exit " + std::to_string(*every_status));
    }
    if (!r.out.empty()) {
      problem(build, "standard output not empty: " + escaped(r.out));
    }
    if (!build.print_diagnostics && !r.err.empty()) {
      problem(build, "silent build wrote to standard error: " + escaped(r.err));
    }
    if (build.print_diagnostics) {
      bool const one_message = r.err.size() >= 2 && r.err.find('\n') == r.err.size() - 1;
      if (r.status == 0 && !r.err.empty()) {
        problem(build, "exit 0 with a message: " + escaped(r.err));
      }
      if (r.status == 1 && !one_message) {
        problem(build, "exit 1 needs one message ending in its only line feed, have: " + escaped(r.err));
      }
    }
    if (!build.accept_zero && !build.print_diagnostics && !build.long_lines) {
      if (first_standard == nullptr) {
        first_standard = &build;
        standard_status = r.status;
      } else if (r.status != standard_status) {
        problem(build, "have " + describe(r) + ", but " + first_standard->name + " gave exit " +
                           std::to_string(standard_status));
      }
    }
    runs.emplace_back(&build, std::move(r));
  }
  if (first_standard == nullptr) {
    return problems + "  no standard build ran\n";
  }
  for (const auto& [build, r] : runs) {
    if (build->print_diagnostics && r.status != standard_status) {
      problem(*build, "have " + describe(r) + ", want the standard build's exit " + std::to_string(standard_status));
    }
    if ((build->accept_zero || build->long_lines) && standard_status == 0 && r.status != 0) {
      problem(*build, "rejects a file that the standard build accepts");
    }
  }
  return problems;
}

class TempFile {
 public:
  explicit TempFile(std::string_view tag) : path_("/tmp/pnmval-mutation-" + std::to_string(::getpid()) + "-") {
    path_ += tag;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& write(std::string_view bytes) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path_;
  }

 private:
  std::string path_;
};

class MutationShard : public testing::TestWithParam<std::size_t> {};

TEST_P(MutationShard, EveryBuildOnDamagedImages) {
  std::size_t const shard = GetParam();
  TempFile file("shard-" + std::to_string(shard));
  for (std::size_t index = shard; index < input_count; index += shard_count) {
    std::string const input = Mutator(index).make();
    std::string const problems = check_all_builds(file.write(input));
    EXPECT_EQ(problems, "") << "input " << index << ": \"" << escaped(input) << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Seeded, MutationShard, testing::Range<std::size_t>(0, shard_count));

// The inputs are what they were: the sweep really mutates, and input i is
// the same every time it is made.
TEST(Mutator, DeterministicAndMutating) {
  std::size_t changed = 0;
  for (std::size_t index = 0; index < 100; ++index) {
    std::string const input = Mutator(index).make();
    EXPECT_EQ(input, Mutator(index).make()) << index;
    bool const is_fixture = std::find(std::begin(fixtures), std::end(fixtures), input) != std::end(fixtures);
    changed += is_fixture ? 0 : 1;
  }
  EXPECT_GT(changed, 90U);
}

// The binary fixtures end with the last byte of their raster, so every strict
// prefix of one fails, in every build (no prefix turns a size or the max value
// into 0). Not so for the ASCII formats, where cutting "10" after the "1" may
// leave a valid file.
TEST(Truncation, EveryPrefixOfABinaryImageFails) {
  TempFile file("prefix");
  for (std::string_view const image : fixtures) {
    if (image[1] < '4') {
      continue;  // ASCII
    }
    for (std::size_t length = 0; length < image.size(); ++length) {
      std::string_view const prefix = image.substr(0, length);
      EXPECT_EQ(check_all_builds(file.write(prefix), 1), "") << "\"" << escaped(prefix) << "\"";
    }
  }
}

}  // namespace
