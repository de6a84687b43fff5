// Whole runs of every deliverable on files made from the case table.
//
//   ctest -L cli        or        ./tests/cli_test --gtest_filter='*P5*'
//
// The rows stand in tests/case_table.hpp: a row gives the file's bytes and
// the verdict of the standard build. The harness derives every program's expectation from the row and checks, for
// every row and every program: no signal, no timeout, empty standard output,
// the message on standard error for the diagnostics build and nothing for the
// others. The rows made with example() hold the bundled images of examples/,
// one row each: the verdict shown by the README's first command is pinned here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "builds.hpp"
#include "case_table.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

using namespace std::literals;

namespace {

using namespace case_table;

const TempDir& temp_dir() {
  static TempDir dir("cli");
  return dir;
}

// Runs one program on `argv` and checks what every run must satisfy, then
// that it gave `expected`.
void expect_run(const Build& build, const std::vector<std::string>& arguments, Verdict expected) {
  std::vector<std::string> argv{build.path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunResult const r = run_program(argv);
  std::string_view const want_err = build.print_diagnostics ? std::string_view(expected.message) : ""sv;
  EXPECT_TRUE(r.exited && r.status == expected.status)
      << build.name << ": have " << describe(r) << ", want exit " << expected.status;
  EXPECT_EQ(r.out, "") << build.name << ": standard output must stay empty";
  EXPECT_EQ(r.err, want_err) << build.name << ": standard error";
}

class CliCase : public testing::TestWithParam<Case> {};

TEST_P(CliCase, EveryBuild) {
  const Case& row = GetParam();
  std::string const file = temp_dir().write(row.name, row.input);
  for (const Build& build : all_builds()) {
    Verdict expected = row.verdict;
    if (build.accept_zero && row.verdict.accept_zero_status) {
      expected = {*row.verdict.accept_zero_status, ""};
    }
    if (build.long_lines && row.verdict.long_lines_status) {
      expected = {*row.verdict.long_lines_status, ""};
    }
    expect_run(build, {file}, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CliCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// ---- The command line --------------------------------------------------------

struct CommandLine {
  std::string_view name;
  std::vector<std::string> arguments;
  Verdict verdict;
};

TEST(CommandLine, EveryBuild) {
  std::string const image = temp_dir().write("valid.pgm", "P2 1 1 255 7"sv);
  std::string const missing = temp_dir().path() + "/does-not-exist";
  std::string const cannot_open_missing = "Cannot open file " + missing + "\n";
  const CommandLine lines[] = {
      {"NoArgument", {}, fails("Usage: check image_file_name\n"sv)},
      {"TwoArguments", {image, image}, fails("Usage: check image_file_name\n"sv)},
      {"OneValidImage", {image}, valid()},
      {"MissingFile", {missing}, fails(cannot_open_missing)},
      {"EmptyName", {""}, fails("Cannot open file \n"sv)},
      // A directory opens for reading; its first read fails like an end of file.
      {"Directory", {temp_dir().path()}, fails("Value format is missing\n"sv)},
      {"DevNull", {"/dev/null"}, fails("Value format is missing\n"sv)},
  };
  for (const CommandLine& line : lines) {
    SCOPED_TRACE(line.name);
    for (const Build& build : all_builds()) {
      expect_run(build, line.arguments, line.verdict);
    }
  }
}

TEST(CommandLine, UnreadableFile) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads every file whatever its mode";
  }
  std::string const file = temp_dir().write("unreadable.pgm", "P2 1 1 255 7"sv);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  std::string const message = "Cannot open file " + file + "\n";
  for (const Build& build : all_builds()) {
    expect_run(build, {file}, fails(message));
  }
}

// A FIFO takes the token path, which reads no byte past the raster: the
// check ends with the raster while the pipe is still open for writing (here
// by the test itself, so no end of file ever comes).
TEST(CommandLine, FifoEndsWithTheRaster) {
  std::string const fifo = temp_dir().path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string const images[] = {p2_of(repeat(spaced("7", 30) + "\n", 10)) + "7 trailing",
                                p1_of(repeat(spaced("0", 30) + "\n", 10)) + "1"};
  for (std::string_view const image : images) {
    for (const Build& build : all_builds()) {
      // Read and write: the open does not wait for a reader.
      int const pipe = ::open(fifo.c_str(), O_RDWR);
      ASSERT_GE(pipe, 0);
      ASSERT_EQ(::write(pipe, image.data(), image.size()), static_cast<ssize_t>(image.size()));
      RunResult const r = run_program({build.path, fifo}, std::chrono::seconds(10));
      ::close(pipe);
      EXPECT_TRUE(r.exited && r.status == 0) << build.name << ": have " << describe(r) << ", want exit 0";
      EXPECT_EQ(r.err, "") << build.name;
    }
  }
}

// Every file under examples/valid and examples/invalid has its row, and
// every example row its file; the folder names the standard build's verdict.
TEST(Examples, EveryFileHasItsRow) {
  std::set<std::string> files;
  for (std::string_view const folder : {"valid"sv, "invalid"sv}) {
    for (const auto& entry : std::filesystem::directory_iterator(PNMVAL_EXAMPLES_DIR "/" + std::string(folder))) {
      files.insert(std::string(folder) + "/" + entry.path().filename().string());
    }
  }
  std::set<std::string> rows;
  for (const Case& row : cases) {
    if (row.example.empty()) {
      continue;
    }
    rows.insert(std::string(row.example));
    int const want_status = row.example.starts_with("valid/") ? 0 : 1;
    EXPECT_EQ(row.verdict.status, want_status) << row.name << ": have a row for status " << row.verdict.status
                                               << ", want " << want_status << " for " << row.example;
  }
  for (const std::string& file : files) {
    EXPECT_TRUE(rows.contains(file)) << "examples/" << file << " has no row in cases[]";
  }
  for (const std::string& row : rows) {
    EXPECT_TRUE(files.contains(row)) << "a row names examples/" << row << ", which does not exist";
  }
}

TEST(Builds, TwelveWithTheirProperties) {
  ASSERT_EQ(all_builds().size(), 12U);
  for (const Build& build : all_builds()) {
    std::string_view const name = build.name;
    EXPECT_EQ(build.accept_zero, name == "pnmval00") << name;
    EXPECT_EQ(build.print_diagnostics, name == "pnmval05") << name;
    EXPECT_EQ(build.long_lines, name == "pnmval07") << name;
  }
}

}  // namespace
