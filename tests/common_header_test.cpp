// The common header's one-pass read (read_common_header) against the four
// field reads, on the same bytes, for the rules this test is built with
// (once for each checker library): where the one-pass read accepts, the
// field reads accept too and leave the stream, its counters and the record
// exactly as it does; where it declines, it has touched nothing. The field
// reads run in a child, since a header they refuse ends the run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "builds/build_properties.hpp"
#include "header/header.hpp"
#include "scanner/input.hpp"

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

using namespace std::literals;

namespace {

// Where a header read left the stream: "offset line count format width
// height max", or "refused" when the field reads ended the run.
struct header_state {
  std::string text;
  bool operator==(const header_state&) const = default;
};

// A stream on `bytes` whose scanner is already `count` bytes into line
// `line`, as after an image before it.
input_stream stream_on(std::string_view bytes, std::uint32_t count, std::uint64_t line) {
  input_stream stream = memory_input(bytes.data(), bytes.size());
  stream.character_count_in_line = count;
  stream.line_number = line;
  return stream;
}

std::string state_of(const input_stream& stream, std::string_view bytes) {
  check_record const& record = stream.record;
  return std::to_string(stream.next - reinterpret_cast<const unsigned char*>(bytes.data())) + " " +
         std::to_string(stream.line_number) + " " + std::to_string(stream.character_count_in_line) + " " +
         std::to_string(record.format) + " " + std::to_string(record.width) + " " + std::to_string(record.height) +
         " " + std::to_string(record.max_value);
}

// The four field reads, as check_image makes them, in a child.
header_state field_reads(std::string_view bytes, std::uint32_t count, std::uint64_t line) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  pid_t const child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    input_stream stream = stream_on(bytes, count, line);
    check_record& record = stream.record;
    record.format = extract_format(&stream);
    record.width = extract_int_value(&stream, "width");
    record.height = extract_int_value(&stream, "height");
    record.max_value = extract_max_value(&stream, record.format);
    std::string const text = state_of(stream, bytes);
    ssize_t const wrote = ::write(pipe_ends[1], text.data(), text.size());
    ::_exit(wrote == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got = 0; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
    ADD_FAILURE() << "the field reads' child ended with status " << status;
  }
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "refused"};
}

std::string shown(std::string_view bytes) {
  std::string text;
  for (char const c : bytes) {
    auto const byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    }
  }
  return text;
}

// Whether the one-pass read accepted `bytes`; either way it agrees with the
// field reads as the file's comment says.
bool agrees(std::string_view bytes, std::uint32_t count = 0, std::uint64_t line = 0) {
  input_stream stream = stream_on(bytes, count, line);
  std::string const before = state_of(stream, bytes);
  bool const accepted = read_common_header(&stream, &stream.record);
  std::string const after = state_of(stream, bytes);
  if (!accepted) {
    EXPECT_EQ(after, before) << "declined, yet moved: '" << shown(bytes) << "'";
    return false;
  }
  EXPECT_EQ(field_reads(bytes, count, line).text, after) << "'" << shown(bytes) << "' from " << count << "@" << line;
  return true;
}

std::string over_limit_line() { return std::string(line_limit - 3, ' '); }

TEST(CommonHeader, TakesTheCommonShapes) {
  for (std::string_view const header :
       {"P5\n64 64\n255\n"sv, "P6 3 2 65535 "sv, "P4\n8 2\n\x01\x02"sv, "P1\t1\t1\t0"sv, "P2\r\n3 2\r\n255\r\n"sv,
        "\n\n P3\n1 1\n1\n"sv, "P5\n007 000000009\n65536\rraster"sv, "P2\n3\n\n\n2\n\t255\n"sv}) {
    EXPECT_TRUE(agrees(header)) << "declined '" << shown(header) << "'";
  }
  // Zero is a field the accept-zero rules take.
  EXPECT_EQ(agrees("P5 0 2 0\n"), accept_zero);
  // Every line within the limit: the line feed ending the header is the
  // limit's last byte.
  std::string const last_byte_in = "P5 " + std::string(line_limit - 11, ' ') + "1 1 255\n";
  ASSERT_EQ(last_byte_in.size(), line_limit);
  EXPECT_TRUE(agrees(last_byte_in));
  EXPECT_TRUE(agrees("P5 1 1 255\n", 0, 7));
  EXPECT_TRUE(agrees("P5 1 1 255\nxx", line_limit - 11, 3));
}

TEST(CommonHeader, LeavesTheRestToTheFieldReads) {
  for (std::string_view const header : {
           ""sv,
           "P5\n64 64\n255"sv,  // the last field ended by the input's end
           "P5\n64 64\n"sv,     // the input ends before the max value
           "P5\n# a comment\n1 1 255\n"sv,
           "#P5\n1 1 255\n"sv,
           "P5x 1 1 255\n"sv,  // a magic number with more characters
           "P7 1 1 255\n"sv,
           "p5 1 1 255\n"sv,
           "P\n1 1 255\n"sv,
           "P5 1 1 65537\n"sv,
           "P5 1234567890 1 255\n"sv,  // ten digits
           "P5 1 9999999999 255\n"sv,  // ten digits past INT_MAX, which no int may hold
           "P5 +1 1 255\n"sv,
           "P5 1x 1 255\n"sv,
           "P5 1\v1 255\n"sv,
           "P5 1 1 255#\n"sv,
           "P5 -1 1 255\n"sv,
       }) {
    EXPECT_FALSE(agrees(header)) << "accepted '" << shown(header) << "'";
  }
  if constexpr (!accept_zero) {
    EXPECT_FALSE(agrees("P5 0 2 255\n"));
    EXPECT_FALSE(agrees("P5 2 2 0\n"));
  }
  // A line over the limit, however the rules end it.
  EXPECT_FALSE(agrees("P5 " + over_limit_line() + "1 1 255\n"));
  std::string const last_byte_over = "P5 " + std::string(line_limit - 10, ' ') + "1 1 255\n";
  ASSERT_EQ(last_byte_over.size(), line_limit + 1);
  EXPECT_FALSE(agrees(last_byte_over));
  EXPECT_FALSE(agrees("P5 1 1 255\n", line_limit - 10, 0));
  EXPECT_FALSE(agrees("P5 1 1 255\n", line_limit - 3, 0));
  EXPECT_FALSE(agrees("P5 1 1 255\n", line_limit, 0));
  EXPECT_FALSE(agrees("P5 1 1 255\n", line_limit + 5, 0));
}

// Headers drawn at random from the pieces every rule above is about: runs
// of separators, line feeds and comments, digits with leading zeros, zero,
// values at the bounds, lines near the limit, a scanner already into a line.
TEST(CommonHeader, AgreesOnRandomHeaders) {
  std::mt19937_64 random(20270101);
  auto const pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::string_view const separators = " \t\r\n";
  auto const gap = [&](bool must) {
    std::string text;
    std::size_t const length = must ? 1 + pick(3) : pick(3);
    for (std::size_t i = 0; i < length; ++i) {
      text += separators[pick(separators.size())];
    }
    if (pick(20) == 0) {
      text += "\n#c\n";
    }
    if (pick(25) == 0) {
      text += std::string(line_limit / 2 + pick(line_limit / 2), ' ');
    }
    return text;
  };
  auto const number = [&]() -> std::string {
    switch (pick(8)) {
      case 0:
        return "0";
      case 1: {
        std::string zeros(pick(3), '0');
        return zeros + std::to_string(65534 + pick(4));
      }
      case 2:
        return std::to_string(100000000 + pick(1000000000));  // nine or ten digits
      case 3:
        return std::to_string(1 + pick(9)) + "x";
      default: {
        std::string zeros(pick(4) == 0 ? 1 + pick(2) : 0, '0');
        return zeros + std::to_string(1 + pick(300));
      }
    }
  };
  int accepted = 0;
  int const headers = 600;
  for (int i = 0; i < headers; ++i) {
    std::string header = pick(5) == 0 ? gap(false) : "";
    header += pick(30) == 0 ? "P7" : "P" + std::to_string(1 + pick(6));
    bool const pbm = header.back() == '1' || header.back() == '4';
    // One draw a statement: the order of a sum's operands, or of a call's
    // arguments, is the compiler's, and the headers are to be the same for
    // every compiler.
    for (int field = 0; field < (pbm ? 2 : 3); ++field) {
      header += gap(true);
      header += number();
    }
    switch (pick(4)) {
      case 0:
        break;  // the last field ended by the input's end
      case 1:
        header += separators[pick(separators.size())];
        break;
      default:
        header += separators[pick(separators.size())] + "\xff\n9"s;
    }
    bool const later = pick(4) == 0;
    auto const count = later ? static_cast<std::uint32_t>(pick(line_limit + 3)) : 0U;
    std::uint64_t const line = later ? pick(9) : 0;
    accepted += agrees(header, count, line);
  }
  // Both ways are taken often enough to mean something.
  EXPECT_GT(accepted, headers / 10) << "accepted " << accepted << " of " << headers;
  EXPECT_LT(accepted, headers * 9 / 10);
}

}  // namespace
