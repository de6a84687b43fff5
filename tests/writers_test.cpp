// Files from the common image writers, checked by every deliverable.
//
//   ctest -L writers        or        ./tests/writers_test --gtest_filter='*GraphicsMagick*'
//
// Each row names a writer (ImageMagick's convert, GraphicsMagick's gm
// convert, Pillow), a format and a size and max value that the writer can
// produce, and pins the verdict of the standard build: its status and the
// message of the diagnostics build, with the long-lines build's status where
// it differs. The harness has the writer make the file, checks that its
// header is the one the row asks for (so a writer that changes its output
// fails here, not in some other row), then runs every program on it as
// tests/cli_test.cpp does, and pnmval --all-images on the file and on two
// copies of it in one file (a writer's plain file ends with a line feed
// after its last row, which must not count as one more image). The ASCII
// encodings are written on lines longer than 70 bytes once the rows are
// wide enough: those files are invalid.
//
// A writer that is not installed skips its rows, with the reason, and CTest
// counts them as skipped. With PNMVAL_REQUIRE_WRITERS=1 in the environment
// (CI sets it) a missing writer fails its rows instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builds.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

using namespace std::literals;

namespace {

enum class Writer { imagemagick, graphicsmagick, pillow };

// The standard build's status and message, and the long-lines build's status
// where it differs. (Every size here is at least 1: the accept-zero build
// agrees with the standard one.)
struct Verdict {
  int status;
  std::string_view message;  // what the diagnostics build writes
  std::optional<int> long_lines_status = std::nullopt;
};

constexpr Verdict valid{0, ""};
// A raster line holds more than 70 bytes, its line feed counted: the standard
// build fails with `message`; the long-lines build, whose limit is 100 bytes,
// gives `long_lines_status`.
constexpr Verdict raster_line_too_long(std::string_view message, int long_lines_status) {
  return {1, message, long_lines_status};
}
constexpr std::string_view pbm_line_2 = "Line 2 too long : read characters 71 superior to 70\n";
constexpr std::string_view line_3 = "Line 3 too long : read characters 71 superior to 70\n";

struct WriterCase {
  Writer writer;
  int format;  // the digit of the magic number
  int width;
  int height;
  int max_value;  // 1 for PBM
  Verdict verdict;
  // A plain colour (ImageMagick's and GraphicsMagick's xc:COLOUR) in place
  // of the gradient: what decides the length of a line of samples is
  // their digits.
  std::string_view colour = {};
};

std::string_view writer_name(Writer writer) {
  switch (writer) {
    case Writer::imagemagick:
      return "ImageMagick";
    case Writer::graphicsmagick:
      return "GraphicsMagick";
    case Writer::pillow:
      return "Pillow";
  }
  return "";
}

std::string case_name(const WriterCase& row) {
  std::string name = std::string(writer_name(row.writer)) + "_P" + std::to_string(row.format) + "_" +
                     std::to_string(row.width) + "x" + std::to_string(row.height) + "_max" +
                     std::to_string(row.max_value);
  if (!row.colour.empty()) {
    name += '_';
    name += row.colour;
  }
  return name;
}

void PrintTo(const WriterCase& row, std::ostream* os) { *os << case_name(row); }

// clang-format off
const WriterCase cases[] = {
    // ---- ImageMagick: convert -size WxH gradient: [-depth D] [-compress none] pnm:file
    // Plain rows are written whole on one line, each sample and a space: a
    // line of w x 2 bytes for PBM, more for PGM and PPM.
    {Writer::imagemagick, 1, 1, 1, 1, valid},
    {Writer::imagemagick, 1, 8, 2, 1, valid},
    {Writer::imagemagick, 1, 13, 5, 1, valid},
    {Writer::imagemagick, 1, 35, 2, 1, raster_line_too_long(pbm_line_2, 0)},  // 70 bytes and the line feed
    {Writer::imagemagick, 1, 100, 4, 1, raster_line_too_long(pbm_line_2, 1)},
    {Writer::imagemagick, 2, 1, 1, 255, valid},
    {Writer::imagemagick, 2, 1, 1, 65535, valid},
    {Writer::imagemagick, 2, 8, 2, 255, valid},
    {Writer::imagemagick, 2, 8, 2, 65535, valid},
    {Writer::imagemagick, 2, 13, 5, 255, valid},
    {Writer::imagemagick, 2, 13, 5, 65535, raster_line_too_long(line_3, 0)},
    {Writer::imagemagick, 2, 100, 4, 255, raster_line_too_long(line_3, 1)},
    {Writer::imagemagick, 2, 100, 4, 65535, raster_line_too_long(line_3, 1)},
    {Writer::imagemagick, 3, 1, 1, 255, valid},
    {Writer::imagemagick, 3, 1, 1, 65535, valid},
    {Writer::imagemagick, 3, 8, 2, 255, valid},
    {Writer::imagemagick, 3, 8, 2, 65535, raster_line_too_long(line_3, 0)},
    {Writer::imagemagick, 3, 13, 5, 255, raster_line_too_long(line_3, 1)},
    {Writer::imagemagick, 3, 13, 5, 65535, raster_line_too_long(line_3, 1)},
    {Writer::imagemagick, 3, 100, 4, 255, raster_line_too_long(line_3, 1)},
    {Writer::imagemagick, 3, 100, 4, 65535, raster_line_too_long(line_3, 1)},
    {Writer::imagemagick, 4, 1, 1, 1, valid},
    {Writer::imagemagick, 4, 8, 2, 1, valid},
    {Writer::imagemagick, 4, 13, 5, 1, valid},
    {Writer::imagemagick, 4, 100, 4, 1, valid},
    {Writer::imagemagick, 5, 1, 1, 1, valid},
    {Writer::imagemagick, 5, 1, 1, 255, valid},
    {Writer::imagemagick, 5, 1, 1, 65535, valid},
    {Writer::imagemagick, 5, 8, 2, 1, valid},
    {Writer::imagemagick, 5, 8, 2, 255, valid},
    {Writer::imagemagick, 5, 8, 2, 65535, valid},
    {Writer::imagemagick, 5, 13, 5, 1, valid},
    {Writer::imagemagick, 5, 13, 5, 255, valid},
    {Writer::imagemagick, 5, 13, 5, 65535, valid},
    {Writer::imagemagick, 5, 100, 4, 1, valid},
    {Writer::imagemagick, 5, 100, 4, 255, valid},
    {Writer::imagemagick, 5, 100, 4, 65535, valid},
    {Writer::imagemagick, 6, 1, 1, 1, valid},
    {Writer::imagemagick, 6, 1, 1, 255, valid},
    {Writer::imagemagick, 6, 1, 1, 65535, valid},
    {Writer::imagemagick, 6, 8, 2, 1, valid},
    {Writer::imagemagick, 6, 8, 2, 255, valid},
    {Writer::imagemagick, 6, 8, 2, 65535, valid},
    {Writer::imagemagick, 6, 13, 5, 1, valid},
    {Writer::imagemagick, 6, 13, 5, 255, valid},
    {Writer::imagemagick, 6, 13, 5, 65535, valid},
    {Writer::imagemagick, 6, 100, 4, 1, valid},
    {Writer::imagemagick, 6, 100, 4, 255, valid},
    {Writer::imagemagick, 6, 100, 4, 65535, valid},
    // ---- GraphicsMagick: gm convert -size WxH gradient: [-depth D] [-define pnm:ascii=true] pnm:file
    // Plain lines are broken after about 70 bytes, but run to 72 and the
    // line feed, which the long-lines build accepts.
    {Writer::graphicsmagick, 1, 1, 1, 1, valid},
    {Writer::graphicsmagick, 1, 8, 2, 1, valid},
    {Writer::graphicsmagick, 1, 13, 5, 1, raster_line_too_long(pbm_line_2, 0)},
    {Writer::graphicsmagick, 1, 100, 4, 1, raster_line_too_long(pbm_line_2, 0)},
    {Writer::graphicsmagick, 2, 1, 1, 255, valid},
    {Writer::graphicsmagick, 2, 1, 1, 65535, valid},
    {Writer::graphicsmagick, 2, 8, 2, 255, valid},
    {Writer::graphicsmagick, 2, 8, 2, 65535, valid},
    {Writer::graphicsmagick, 2, 13, 5, 255, valid},
    {Writer::graphicsmagick, 2, 13, 5, 65535, raster_line_too_long(line_3, 0)},
    {Writer::graphicsmagick, 2, 100, 4, 255, valid},
    {Writer::graphicsmagick, 2, 100, 4, 65535, raster_line_too_long(line_3, 0)},
    {Writer::graphicsmagick, 3, 1, 1, 255, valid},
    {Writer::graphicsmagick, 3, 1, 1, 65535, valid},
    {Writer::graphicsmagick, 3, 8, 2, 255, valid},
    {Writer::graphicsmagick, 3, 8, 2, 65535, valid},
    {Writer::graphicsmagick, 3, 13, 5, 255, valid},
    {Writer::graphicsmagick, 3, 13, 5, 65535, valid},
    {Writer::graphicsmagick, 3, 100, 4, 255, valid},
    {Writer::graphicsmagick, 3, 100, 4, 65535, valid},
    // GraphicsMagick writes 36 PBM pixels or 12 samples to a line whatever
    // the width. 36 pixels in all make a line of 72 characters (35 are
    // valid: the last pixel's line feed is never read); 12 samples of five
    // digits make one of 72 too, 2 x 2 pixels of PPM already, while 12
    // zeros are short.
    {Writer::graphicsmagick, 1, 6, 6, 1, raster_line_too_long(pbm_line_2, 0), "white"},
    {Writer::graphicsmagick, 1, 5, 7, 1, valid, "white"},
    {Writer::graphicsmagick, 2, 12, 1, 65535, raster_line_too_long(line_3, 0), "white"},
    {Writer::graphicsmagick, 2, 11, 1, 65535, valid, "white"},
    {Writer::graphicsmagick, 3, 2, 2, 65535, raster_line_too_long(line_3, 0), "white"},
    {Writer::graphicsmagick, 3, 2, 2, 65535, valid, "black"},
    {Writer::graphicsmagick, 4, 1, 1, 1, valid},
    {Writer::graphicsmagick, 4, 8, 2, 1, valid},
    {Writer::graphicsmagick, 4, 13, 5, 1, valid},
    {Writer::graphicsmagick, 4, 100, 4, 1, valid},
    {Writer::graphicsmagick, 5, 1, 1, 255, valid},
    {Writer::graphicsmagick, 5, 1, 1, 65535, valid},
    {Writer::graphicsmagick, 5, 8, 2, 255, valid},
    {Writer::graphicsmagick, 5, 8, 2, 65535, valid},
    {Writer::graphicsmagick, 5, 13, 5, 255, valid},
    {Writer::graphicsmagick, 5, 13, 5, 65535, valid},
    {Writer::graphicsmagick, 5, 100, 4, 255, valid},
    {Writer::graphicsmagick, 5, 100, 4, 65535, valid},
    {Writer::graphicsmagick, 6, 1, 1, 255, valid},
    {Writer::graphicsmagick, 6, 1, 1, 65535, valid},
    {Writer::graphicsmagick, 6, 8, 2, 255, valid},
    {Writer::graphicsmagick, 6, 8, 2, 65535, valid},
    {Writer::graphicsmagick, 6, 13, 5, 255, valid},
    {Writer::graphicsmagick, 6, 13, 5, 65535, valid},
    {Writer::graphicsmagick, 6, 100, 4, 255, valid},
    {Writer::graphicsmagick, 6, 100, 4, 65535, valid},
    // ---- Pillow: Image.save(file, format="PPM"); raw encodings only, modes
    // "1" (P4), "L" (P5, 255), "I" (P5, 65535) and "RGB" (P6, 255).
    {Writer::pillow, 4, 1, 1, 1, valid},
    {Writer::pillow, 4, 8, 2, 1, valid},
    {Writer::pillow, 4, 13, 5, 1, valid},
    {Writer::pillow, 4, 100, 4, 1, valid},
    {Writer::pillow, 5, 1, 1, 255, valid},
    {Writer::pillow, 5, 1, 1, 65535, valid},
    {Writer::pillow, 5, 8, 2, 255, valid},
    {Writer::pillow, 5, 8, 2, 65535, valid},
    {Writer::pillow, 5, 13, 5, 255, valid},
    {Writer::pillow, 5, 13, 5, 65535, valid},
    {Writer::pillow, 5, 100, 4, 255, valid},
    {Writer::pillow, 5, 100, 4, 65535, valid},
    {Writer::pillow, 6, 1, 1, 255, valid},
    {Writer::pillow, 6, 8, 2, 255, valid},
    {Writer::pillow, 6, 13, 5, 255, valid},
    {Writer::pillow, 6, 100, 4, 255, valid},
};
// clang-format on

// A gray ramp, mirrored and flipped into the other two channels of a colour
// image, scaled to the max value; thresholded for PBM.
constexpr std::string_view pillow_script = R"(
import sys
from PIL import Image
width, height, fmt, max_value, name = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
gray = Image.linear_gradient("L").resize((width, height))
if fmt == 4:
    image = gray.convert("1")
elif fmt == 5 and max_value == 255:
    image = gray
elif fmt == 5:
    image = gray.convert("I").point(lambda v: v * 257)
else:
    image = Image.merge("RGB", (gray, gray.transpose(Image.FLIP_LEFT_RIGHT), gray.transpose(Image.FLIP_TOP_BOTTOM)))
image.save(name, format="PPM")
)";

// The command line that makes the row's file `name`.
std::vector<std::string> writer_command(const WriterCase& row, const std::string& name) {
  std::string const size = std::to_string(row.width) + "x" + std::to_string(row.height);
  if (row.writer == Writer::pillow) {
    return {PNMVAL_PYTHON3,
            "-c",
            std::string(pillow_script),
            std::to_string(row.width),
            std::to_string(row.height),
            std::to_string(row.format),
            std::to_string(row.max_value),
            name};
  }
  std::vector<std::string> command;
  if (row.writer == Writer::imagemagick) {
    command = {"convert"};
  } else {
    command = {"gm", "convert"};
  }
  bool const ppm = row.format == 3 || row.format == 6;
  bool const pbm = row.format == 1 || row.format == 4;
  std::string image = ppm ? "gradient:red-blue" : "gradient:";
  if (!row.colour.empty()) {
    image = "xc:";
    image += row.colour;
  }
  command.insert(command.end(), {"-size", size, image});
  if (!pbm) {
    command.insert(command.end(), {"-depth", row.max_value == 1 ? "1" : row.max_value == 255 ? "8" : "16"});
  }
  if (row.format <= 3) {
    if (row.writer == Writer::imagemagick) {
      command.insert(command.end(), {"-compress", "none"});
    } else {
      command.insert(command.end(), {"-define", "pnm:ascii=true"});
    }
  }
  command.push_back((pbm ? "pbm:" : row.format == 2 || row.format == 5 ? "pgm:" : "ppm:") + name);
  return command;
}

// Runs a command through the shell's path search.
RunResult run_command(const std::vector<std::string>& command) {
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\"", "sh"};
  argv.insert(argv.end(), command.begin(), command.end());
  return run_program(argv, std::chrono::seconds(60));
}

// Why the writer cannot run here, or nothing when it can.
std::optional<std::string> writer_missing(Writer writer) {
  static std::optional<std::string> const missing[] = {
      run_command({"convert", "-version"}).out.find("ImageMagick") == std::string::npos
          ? std::optional<std::string>("ImageMagick's convert is not installed (Debian package imagemagick)")
          : std::nullopt,
      run_command({"gm", "version"}).out.find("GraphicsMagick") == std::string::npos
          ? std::optional<std::string>("GraphicsMagick's gm is not installed (Debian package graphicsmagick)")
          : std::nullopt,
      run_command({PNMVAL_PYTHON3, "-c", "import PIL"}).status != 0
          ? std::optional<std::string>(std::string("Pillow cannot be imported by ") + PNMVAL_PYTHON3 +
                                       " (Debian package python3-pil)")
          : std::nullopt,
  };
  return missing[static_cast<int>(writer)];
}

bool writers_required() {
  char const* const value = std::getenv("PNMVAL_REQUIRE_WRITERS");
  return value != nullptr && value == "1"sv;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WriterFile : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterFile, EveryBuild) {
  const WriterCase& row = GetParam();
  if (std::optional<std::string> const missing = writer_missing(row.writer)) {
    if (writers_required()) {
      FAIL() << *missing << ", and PNMVAL_REQUIRE_WRITERS=1";
    }
    GTEST_SKIP() << *missing;
  }
  TempDir const dir("writers");
  std::string const file = dir.path() + "/" + case_name(row);
  RunResult const made = run_command(writer_command(row, file));
  ASSERT_TRUE(made.exited && made.status == 0)
      << writer_name(row.writer) << ": have " << describe(made) << ", want exit 0; stderr: " << made.err;

  std::string const bytes = read_file(file);
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "P" + string.
  std::string header = "P";
  header += std::to_string(row.format) + "\n" + std::to_string(row.width) + " " + std::to_string(row.height) + "\n";
  if (row.format != 1 && row.format != 4) {
    header += std::to_string(row.max_value) + "\n";
  }
  ASSERT_TRUE(bytes.starts_with(header)) << "have a file beginning " << testing::PrintToString(bytes.substr(0, 24))
                                         << ", want the header " << testing::PrintToString(header);

  for (const Build& build : all_builds()) {
    int const want_status =
        build.long_lines && row.verdict.long_lines_status ? *row.verdict.long_lines_status : row.verdict.status;
    std::string_view const want_err = build.print_diagnostics && want_status != 0 ? row.verdict.message : ""sv;
    RunResult const r = run_program({build.path, file});
    EXPECT_TRUE(r.exited && r.status == want_status)
        << build.name << ": have " << describe(r) << ", want exit " << want_status;
    EXPECT_EQ(r.out, "") << build.name << ": standard output must stay empty";
    EXPECT_EQ(r.err, want_err) << build.name << ": standard error";
  }

  // pnmval --all-images, with the standard rules: one record an image.
  std::string const twice = file + ".twice";
  {
    std::ofstream out(twice, std::ios::binary);
    out << bytes << bytes;
  }
  std::string_view message = row.verdict.message;
  if (message.ends_with('\n')) {
    message.remove_suffix(1);
  }
  std::string const first = row.verdict.status == 0 ? "[0]: OK\n" : "[0]: " + std::string(message) + "\n";
  struct Run {
    std::string name;
    std::string out;
  };
  const Run runs[] = {
      {file, file + first},
      {twice, row.verdict.status == 0 ? twice + first + twice + "[1]: OK\n" : twice + first},
  };
  for (const Run& run : runs) {
    RunResult const r = run_program({PNMVAL_BATCH_PATH, "--all-images", run.name});
    EXPECT_TRUE(r.exited && r.status == row.verdict.status)
        << "pnmval --all-images: have " << describe(r) << ", want exit " << row.verdict.status;
    EXPECT_EQ(r.out, run.out);
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WriterFile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<WriterCase>& p) { return case_name(p.param); });

}  // namespace
