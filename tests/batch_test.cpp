// Whole runs of pnmval, the program that checks many files in one process
// through libpnmval, and the library's memory entry on several threads at
// once.
//
//   ctest -L batch        or        ./tests/batch_test --gtest_filter='Rows*'
//
// pnmval words a failure exactly as pnmval05 does: every row of the case
// table (tests/case_table.hpp) gives "NAME: OK" or "NAME: " and the row's
// message, and a few thousand generated files give, file by file, what
// pnmval05 says of each, whatever the number of threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch_text_record.hpp"
#include "builds.hpp"
#include "case_table.hpp"
#include "pnmval.h"
#include "run_program.hpp"
#include "temp_dir.hpp"

using namespace std::literals;

namespace {

using namespace case_table;

const Build& pnmval05() {
  for (const Build& build : all_builds()) {
    if (std::string_view(build.name) == "pnmval05") {
      return build;
    }
  }
  std::abort();
}

// The line pnmval writes for a file of that name and pnmval05's message for
// it (empty when it is valid): escaped when the message quotes a control
// byte of the file.
std::string line_for(std::string_view name, std::string_view message) {
  if (message.empty()) {
    return batch_text::record(name, "OK") + "\n";
  }
  EXPECT_TRUE(message.ends_with('\n')) << "a message ends with its line feed";
  return batch_text::record(name, message.substr(0, message.size() - 1)) + "\n";
}

RunResult run_pnmval(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{PNMVAL_BATCH_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv);
}

// ---- Every row of the case table -------------------------------------------

class Rows : public testing::TestWithParam<Case> {};

TEST_P(Rows, OneLineWithPnmval05sMessage) {
  const Case& row = GetParam();
  TempDir const dir("batch");
  std::string const file = dir.write(row.name, row.input);
  RunResult const r = run_pnmval({file});
  EXPECT_TRUE(r.exited && r.status == row.verdict.status)
      << "have " << describe(r) << ", want exit " << row.verdict.status;
  EXPECT_EQ(r.out, line_for(file, row.verdict.message));
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Rows, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The whole table in one run, on 1, 8 and 64 threads: the lines in the
// order of the names, status 1 since some rows are invalid.
TEST(Rows, AllInOneRunInTheirOrder) {
  TempDir const dir("batch");
  std::vector<std::string> files;
  std::string want;
  for (const Case& row : cases) {
    files.push_back(dir.write(row.name, row.input));
    want += line_for(files.back(), row.verdict.message);
  }
  for (std::string_view const jobs : {"1"sv, "8"sv, "64"sv}) {
    std::vector<std::string> arguments{"-j", std::string(jobs)};
    arguments.insert(arguments.end(), files.begin(), files.end());
    RunResult const r = run_pnmval(arguments);
    EXPECT_TRUE(r.exited && r.status == 1) << "-j " << jobs << ": have " << describe(r) << ", want exit 1";
    EXPECT_EQ(r.out, want) << "-j " << jobs;
    EXPECT_EQ(r.err, "") << "-j " << jobs;
  }
}

// ---- The command line ------------------------------------------------------

// What a run must show: its status, its standard output, and its standard
// error: empty, or one line starting "pnmval: ", which for a usage error
// ends with the hint to --help.
struct Expected {
  int status;
  std::string out;
  bool one_line_message = false;
  bool hint = false;
};
Expected usage_error() { return {2, "", true, true}; }
Expected trouble() { return {2, "", true, false}; }

struct CommandLine {
  std::string_view name;
  std::vector<std::string> arguments;  // run in the folder that holds the files
  Expected expected;
  std::string_view input = "";  // standard input
};

TEST(CommandLine, Table) {
  TempDir const dir("batch");
  dir.write("a.pgm", "P2 1 1 255 7"sv);
  dir.write("b.pgm", "P2 1 1 255 256"sv);
  dir.write("c.pbm", "P4 8 1 \xff"sv);
  dir.write("-q.pgm", "P5 1 1 255 \x07"sv);
  dir.write("zero.pgm", "P2 0 1 255 "sv);
  dir.write("long.pbm", "P1 80 1\n" + std::string(80, '0') + "\n");
  ::mkdir((dir.path() + "/folder").c_str(), 0755);
  dir.write("names", "a.pgm\0b.pgm\0"sv);
  dir.write("names-with-empty", "a.pgm\0\0c.pbm"sv);  // the last name without its NUL
  std::string const bad = "b.pgm: value 256 in PPM/PGM superior to max value 255";
  const CommandLine lines[] = {
      // ---- Options
      {"OneValid", {"a.pgm"}, {0, "a.pgm: OK\n"}},
      {"ValidAndInvalid", {"a.pgm", "b.pgm", "c.pbm"}, {1, "a.pgm: OK\n" + bad + "\nc.pbm: OK\n"}},
      {"Quiet", {"-q", "a.pgm", "b.pgm", "c.pbm"}, {1, bad + "\n"}},
      {"QuietLong", {"--quiet", "a.pgm", "c.pbm"}, {0, ""}},
      {"OptionAfterNames", {"a.pgm", "b.pgm", "-q"}, {1, bad + "\n"}},
      {"Null", {"-0", "a.pgm", "b.pgm"}, {1, "a.pgm: OK\0"s + bad + "\0"s}},
      {"NullLong", {"--null", "-q", "b.pgm"}, {1, bad + "\0"s}},
      {"Jobs1", {"-j", "1", "a.pgm", "b.pgm"}, {1, "a.pgm: OK\n" + bad + "\n"}},
      {"JobsAttached", {"-j8", "a.pgm", "b.pgm"}, {1, "a.pgm: OK\n" + bad + "\n"}},
      {"JobsLong", {"--jobs=3", "a.pgm"}, {0, "a.pgm: OK\n"}},
      {"JobsMoreThanFiles", {"--jobs", "1000000", "a.pgm"}, {0, "a.pgm: OK\n"}},
      {"Help", {"--help", "b.pgm"}, {0, "*Usage: pnmval [OPTION]... FILE..."}},
      {"Version", {"--version"}, {0, "pnmval " PNMVAL_VERSION_STRING "\n"}},
      // A width of 0, which only accept-zero allows; a line of 80 bytes,
      // which only long-lines allows.
      {"RulesStandard", {"--rules=standard", "zero.pgm"}, {1, "zero.pgm: Invalid width 0\n"}},
      {"RulesAcceptZero", {"--rules=accept-zero", "zero.pgm"}, {0, "zero.pgm: OK\n"}},
      {"RulesLongLines", {"--rules=long-lines", "long.pbm"}, {0, "long.pbm: OK\n"}},
      {"FormatText", {"--format=text", "a.pgm"}, {0, "a.pgm: OK\n"}},
      // ---- Names beginning with a dash
      {"DashDashEndsOptions", {"--", "-q.pgm", "a.pgm"}, {0, "-q.pgm: OK\na.pgm: OK\n"}},
      {"DashDashThenDashDash", {"--", "--"}, {1, "--: Cannot open file --: No such file or directory\n"}},
      {"DashNameIsAnOption", {"-q.pgm"}, usage_error()},
      {"LoneDashIsStandardInput", {"-"}, {1, "-: Value format is missing\n"}},
      {"DotSlashDashIsAFile", {"./-"}, {1, "./-: Cannot open file ./-: No such file or directory\n"}},
      // ---- Usage errors
      {"NoFile", {}, usage_error()},
      {"OnlyOptions", {"-q", "-j", "2"}, usage_error()},
      {"UnknownLongOption", {"--bogus", "a.pgm"}, usage_error()},
      {"UnknownShortOption", {"-x", "a.pgm"}, usage_error()},
      {"ArgumentToFlag", {"--quiet=yes", "a.pgm"}, usage_error()},
      {"JobsZero", {"-j", "0", "a.pgm"}, usage_error()},
      {"JobsNegative", {"-j", "-1", "a.pgm"}, usage_error()},
      {"JobsWord", {"--jobs=many", "a.pgm"}, usage_error()},
      {"JobsTrailing", {"-j", "2x", "a.pgm"}, usage_error()},
      {"JobsEmpty", {"--jobs=", "a.pgm"}, usage_error()},
      // More than 1024 count as 1024, however many digits.
      {"JobsOverflow", {"-j", "99999999999999999999999", "a.pgm"}, {0, "a.pgm: OK\n"}},
      {"JobsJustOverAnyNumber", {"--jobs=18446744073709551616", "a.pgm"}, {0, "a.pgm: OK\n"}},
      {"JobsOverflowTrailing", {"-j", "99999999999999999999999x", "a.pgm"}, usage_error()},
      {"JobsOverflowNegative", {"-j", "-99999999999999999999999", "a.pgm"}, usage_error()},
      {"JobsMissing", {"a.pgm", "-j"}, usage_error()},
      {"RulesUnknown", {"--rules=strict", "a.pgm"}, usage_error()},
      {"RulesMissing", {"a.pgm", "--rules"}, usage_error()},
      {"FormatUnknown", {"--format=xml", "a.pgm"}, usage_error()},
      {"RecursiveTakesNoArgument", {"--recursive=yes", "a.pgm"}, usage_error()},
      {"Files0FromMissingArgument", {"--files0-from"}, usage_error()},
      {"Files0FromWithOperand", {"--files0-from=names", "a.pgm"}, usage_error()},
      {"Files0FromCannotOpen", {"--files0-from=no-such-list"}, trouble()},
      {"Files0FromUnreadable", {"--files0-from=folder"}, trouble()},
      // ---- Files that are not valid images
      {"MissingFile", {"no-such.pgm"}, {1, "no-such.pgm: Cannot open file no-such.pgm: No such file or directory\n"}},
      {"Directory", {"folder"}, {1, "folder: Is a directory\n"}},
      {"EmptyName", {""}, {1, ": Cannot open file : No such file or directory\n"}},
      // ---- Names from a file or from standard input
      {"Files0From", {"--files0-from=names"}, {1, "a.pgm: OK\n" + bad + "\n"}},
      {"Files0FromStdin", {"--files0-from=-", "-q"}, {1, bad + "\n"}, "b.pgm\0a.pgm\0"sv},
      {"Files0FromEmptyName",
       {"--files0-from=names-with-empty"},
       {1, "a.pgm: OK\n: Cannot open file : No such file or directory\nc.pbm: OK\n"}},
      {"Files0FromNoName", {"--files0-from=-"}, {0, ""}, ""sv},
  };
  std::string const input_file = dir.path() + "/standard-input";
  for (const CommandLine& line : lines) {
    SCOPED_TRACE(line.name);
    dir.write("standard-input", line.input);
    std::vector<std::string> argv{
        "/bin/sh",        "-c", R"(cd "$1" && in=$2 && shift 2 && exec "$@" <"$in")", "sh", dir.path(), input_file,
        PNMVAL_BATCH_PATH};
    argv.insert(argv.end(), line.arguments.begin(), line.arguments.end());
    RunResult const r = run_program(argv);
    EXPECT_TRUE(r.exited && r.status == line.expected.status)
        << "have " << describe(r) << ", want exit " << line.expected.status;
    if (line.expected.out.starts_with('*')) {
      EXPECT_TRUE(r.out.starts_with(line.expected.out.substr(1))) << "have " << r.out;
    } else {
      EXPECT_EQ(r.out, line.expected.out);
    }
    if (line.expected.one_line_message) {
      EXPECT_TRUE(r.err.starts_with("pnmval: ") && r.err.find('\n') == r.err.size() - 1)
          << "have standard error '" << r.err << "', want one line 'pnmval: ...'";
      EXPECT_EQ(r.err.ends_with(" (try 'pnmval --help')\n"), line.expected.hint) << "have standard error " << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Standard output that cannot be written fails the run, status 2 and
// "pnmval: write error: ...", whatever was to be written: records, the help,
// the version.
TEST(CommandLine, WriteErrorOnAFullDevice) {
  TempDir const dir("batch");
  std::string const file = dir.write("a.pgm", "P2 1 1 255 7"sv);
  for (std::vector<std::string> const& arguments :
       {std::vector<std::string>{file}, {"--help"}, {"--version"}, {"--help", file}}) {
    SCOPED_TRACE(arguments[0]);
    std::vector<std::string> argv{"/bin/sh", "-c", R"(exec "$@" >/dev/full)", "sh", PNMVAL_BATCH_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult const r = run_program(argv);
    EXPECT_TRUE(r.exited && r.status == 2) << describe(r);
    EXPECT_EQ(r.err, "pnmval: write error: "s + std::strerror(ENOSPC) + "\n");
  }
}

// The names listed are the library's, in this order and form.
TEST(CommandLine, UnknownRulesListsTheKnownNames) {
  RunResult const r = run_pnmval({"--rules=strict", "a.pgm"});
  EXPECT_TRUE(r.exited && r.status == 2) << describe(r);
  EXPECT_EQ(r.err, "pnmval: invalid rules: 'strict' (standard, accept-zero or long-lines) (try 'pnmval --help')\n");
}

// Memory that cannot be had ends the run with "pnmval: out of memory" and
// status 2, never with a signal, wherever the limit falls: limits of the
// address space from 2 MiB up, in steps of 64 KiB, until a run has room.
TEST(CommandLine, OutOfMemoryReported) {
  TempDir const dir("batch");
  std::string const file = dir.write("a.pgm", "P2 1 1 255 7"sv);
  auto const run_with_limit = [&](int kib, const std::string& argument = "") {
    return run_program({"/bin/sh", "-c", R"(ulimit -v "$1" && shift && exec "$@")", "sh", std::to_string(kib),
                        PNMVAL_BATCH_PATH, "-j", "1", argument.empty() ? file : argument});
  };
  constexpr int most = 256 * 1024;
  RunResult const roomy = run_with_limit(most);
  if (!(roomy.exited && roomy.status == 0)) {
    GTEST_SKIP() << "pnmval does not run within " << most
                 << " KiB of address space (a sanitizer's runtime?): " << describe(roomy) << " " << roomy.err;
  }
  int refused = 0;
  for (int kib = 2048; kib < most; kib += 64) {
    RunResult const r = run_with_limit(kib);
    if (r.exited && r.status == 0) {
      break;
    }
    if (r.exited && r.status == 127) {
      continue;  // too little for the loader: pnmval never started
    }
    if (!r.exited && !run_with_limit(kib, "--version").exited) {
      // A limit that the dynamic loader meets while it sets up the thread's
      // storage, after mapping the libraries, dies of a signal before main:
      // where --version dies too, pnmval never started.
      continue;
    }
    if (r.exited && r.status == 1) {
      // The check itself had no room: its record says so.
      EXPECT_EQ(r.out, file + ": Out of memory: no block of 131072 bytes for this thread\n") << kib << " KiB";
      continue;
    }
    EXPECT_TRUE(r.exited && r.status == 2 && r.err == "pnmval: out of memory\n")
        << kib << " KiB: " << describe(r) << " " << r.err;
    ++refused;
  }
  EXPECT_GT(refused, 0) << "no limit tried refused pnmval its memory";
}

TEST(CommandLine, UnreadableFile) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads every file whatever its mode";
  }
  TempDir const dir("batch");
  std::string const file = dir.write("unreadable.pgm", "P2 1 1 255 7"sv);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  RunResult const r = run_pnmval({file});
  EXPECT_TRUE(r.exited && r.status == 1) << "have " << describe(r);
  EXPECT_EQ(r.out, file + ": Cannot open file " + file + ": Permission denied\n");
}

// ---- Generated files, against pnmval05 -------------------------------------

// A small image of a random format and size, then, most of the time, one
// random fault: a cut, a changed byte, an inserted byte. Some are larger
// than one raster block.
std::string generated_image(std::mt19937& random) {
  auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  int const format = pick(1, 6);
  bool const large = pick(0, 40) == 0;
  int const width = large ? pick(300, 700) : pick(1, 20);
  int const height = large ? pick(200, 400) : pick(1, 20);
  int const max_values[] = {1, 7, 255, 256, 1000, 65535, 65536};
  int const max_value = max_values[pick(0, 6)];
  std::string image = writer_image(format, width, height, max_value);
  switch (pick(0, 4)) {
    case 0:
      image.resize(static_cast<std::size_t>(pick(0, static_cast<int>(image.size()))));
      break;
    case 1:
      image[static_cast<std::size_t>(pick(0, static_cast<int>(image.size()) - 1))] = static_cast<char>(pick(0, 255));
      break;
    case 2:
      image.insert(static_cast<std::size_t>(pick(0, static_cast<int>(image.size()))), 1,
                   "0123456789 \n#P-\xff"[pick(0, 15)]);
      break;
    default:
      break;
  }
  return image;
}

// PNMVAL_GENERATED_FILES files: 3,000, fewer under the sanitizers
// (tests/CMakeLists.txt).
TEST(Generated, ThreeThousandFilesAsPnmval05SaysOfEach) {
  TempDir const dir("batch");
  std::mt19937 random(20261220);
  std::vector<std::string> files;
  std::string want;
  std::size_t invalid = 0;
  constexpr int file_count = PNMVAL_GENERATED_FILES;
  for (int i = 0; i < file_count; ++i) {
    files.push_back(dir.write("image-" + std::to_string(i), generated_image(random)));
    RunResult const single = run_program({pnmval05().path, files.back()});
    ASSERT_TRUE(single.exited && (single.status == 0 || single.status == 1)) << describe(single);
    ASSERT_EQ(single.status == 0, single.err.empty()) << files.back();
    invalid += single.status == 0 ? 0U : 1U;
    want += line_for(files.back(), single.err);
  }
  // The faults leave both verdicts common enough to matter.
  EXPECT_GT(invalid, file_count / 6U);
  EXPECT_LT(invalid, file_count * 5U / 6U);

  std::string list;
  for (const std::string& file : files) {
    list += file + '\0';
  }
  // So many times over, the list holds more names than pnmval's window of
  // 16,384 names read ahead: its slots are used again.
  constexpr std::size_t repeats = 16384 / file_count + 2;
  std::string const list_file = dir.write("list", repeat(list, repeats));
  std::vector<std::vector<std::string>> const runs = {
      {"-j", "1"}, {"-j", "8"}, {"-j", "64"}, {"--files0-from", list_file, "-j", "16"}};
  for (std::vector<std::string> arguments : runs) {
    bool const from_list = arguments[0] == "--files0-from";
    if (!from_list) {
      arguments.insert(arguments.end(), files.begin(), files.end());
    }
    std::string const expected = from_list ? repeat(want, repeats) : want;
    RunResult const r = run_pnmval(arguments);
    EXPECT_TRUE(r.exited && r.status == 1) << arguments[0] << " " << arguments[1] << ": have " << describe(r);
    EXPECT_EQ(r.err, "");
    // Line by line, so that a difference names its file.
    std::size_t have_at = 0;
    std::size_t want_at = 0;
    for (std::size_t i = 0; want_at < expected.size(); ++i) {
      std::size_t const want_end = expected.find('\n', want_at) + 1;
      std::size_t const have_end = r.out.find('\n', have_at) + 1;
      std::string_view const want_line = std::string_view(expected).substr(want_at, want_end - want_at);
      std::string_view const have_line =
          have_end == 0 ? std::string_view() : std::string_view(r.out).substr(have_at, have_end - have_at);
      ASSERT_EQ(have_line, want_line) << arguments[0] << " " << arguments[1] << ": name " << i;
      want_at = want_end;
      have_at = have_end;
    }
    EXPECT_EQ(r.out.size(), expected.size());
  }
}

// ---- pnmval05 on a terminal ---------------------------------------------------

// Runs `argv` with standard error on a terminal (a pseudo-terminal in raw
// mode, so that the bytes arrive as written) and standard output on
// /dev/null; what reached the terminal.
std::string stderr_on_a_terminal(const std::vector<std::string>& argv) {
  int const controller = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return "";
  }
  int const terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY);
  termios mode{};
  ::tcgetattr(terminal, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(terminal, TCSANOW, &mode);
  pid_t const child = ::fork();
  if (child == 0) {
    int const null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    std::vector<char*> pointers;
    for (const std::string& word : argv) {
      pointers.push_back(const_cast<char*>(word.c_str()));
    }
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(terminal);
  std::string seen;
  char buffer[4096];
  for (;;) {
    ssize_t const got = ::read(controller, buffer, sizeof buffer);
    if (got <= 0) {
      break;  // EIO once the program and its terminal are gone
    }
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(controller);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "status " << status;
  return seen;
}

// What pnmval05 writes on a terminal for the message it writes on a pipe:
// the message as it is, or, when it holds a control byte, escaped as
// pnmval's text records are and marked by a leading backslash; its final
// line feed as it is.
std::string on_a_terminal(std::string_view message) {
  if (!message.ends_with('\n')) {
    ADD_FAILURE() << "a message ends with its line feed: " << message;
    return "";
  }
  std::string_view const body = message.substr(0, message.size() - 1);
  return (batch_text::any_control(body) ? "\\" + batch_text::escaped(body) : std::string(body)) + "\n";
}

// pnmval05's message, byte for byte on a pipe, escaped on a terminal: every
// row of the case table, and names that hold control bytes, a backslash, a
// byte above 127, or run long (past the buffer the escapes are made in).
TEST(Pnmval05, MessageEscapedOnATerminalOnly) {
  TempDir const dir("batch");
  std::vector<std::vector<std::string>> runs;
  for (const Case& row : cases) {
    runs.push_back({pnmval05().path, dir.write(row.name, row.input)});
  }
  std::string const title = dir.write("title.pgm", "P2\n1 1\n255\n\x1b]0;TITLE\x07\x1b[31mRED\n"sv);
  runs.push_back({pnmval05().path, title});
  for (std::string const& name :
       {"/no/such/\x1b[2J\x7f\t\r\n.pgm"s, "/no/such/back\\slash.pgm"s, "/no/such/\xe9\xff.pgm"s,
        "/no/such/" + std::string(600, 'n') + "\x01" + std::string(600, '\\')}) {
    runs.push_back({pnmval05().path, name});
  }
  runs.push_back({pnmval05().path});                // the usage message
  runs.push_back({pnmval05().path, "%s%d%%\x1b"});  // a name that looks like a format
  std::size_t escaped = 0;
  for (const std::vector<std::string>& argv : runs) {
    SCOPED_TRACE(argv.back());
    RunResult const piped = run_program(argv);
    std::string const terminal = stderr_on_a_terminal(argv);
    if (piped.err.empty()) {
      EXPECT_EQ(terminal, "");
      continue;
    }
    EXPECT_EQ(terminal, on_a_terminal(piped.err));
    escaped += terminal.starts_with('\\') ? 1U : 0U;
  }
  EXPECT_GE(escaped, 6U) << "the rows with control bytes were escaped";
  // On a pipe the bytes are the file's own.
  RunResult const raw = run_program({pnmval05().path, title});
  EXPECT_EQ(raw.err, "invalid value \x1b]0;TITLE\x07\x1b[31mRED in PPM/PGM at line 4\n");
}

// ---- The library, in process ------------------------------------------------

// Every row of the table through the memory entry, on eight threads at
// once, each going through the table several times: the verdict and the
// message are the row's every time, so no state leaks from one check to the
// next or from one thread to another.
TEST(MemoryEntry, EveryRowOnEightThreads) {
  auto check_all = [](int start, std::vector<std::string>& faults) {
    std::size_t const count = std::size(cases);
    for (std::size_t n = 0; n < 4 * count; ++n) {
      const Case& row = cases[(n + static_cast<std::size_t>(start) * 37) % count];
      pnmval_result result;
      pnmval_error const error =
          pnmval_check_memory(row.input.data(), row.input.size(), PNMVAL_RULES_STANDARD, &result);
      std::string const message(result.message, result.message_length);
      std::string const want =
          row.verdict.message.empty() ? "" : row.verdict.message.substr(0, row.verdict.message.size() - 1);
      if ((error == PNMVAL_OK) != (row.verdict.status == 0) || message != want) {
        faults.push_back(std::string(row.name) + ": have '" + message + "', want '" + want + "'");
      }
    }
  };
  std::vector<std::vector<std::string>> faults(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back(check_all, t, std::ref(faults[static_cast<std::size_t>(t)]));
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::vector<std::string>& thread_faults : faults) {
    for (const std::string& fault : thread_faults) {
      ADD_FAILURE() << fault;
    }
  }
}

// A name longer than the library's message holds (but within the path
// limit) is repeated whole.
TEST(CannotOpen, LongNameWhole) {
  std::string const name = "/no/such/" + std::string(3000, 'n');
  RunResult const r = run_pnmval({"/no/such/file", name});
  EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
  EXPECT_EQ(r.out, "/no/such/file: Cannot open file /no/such/file: No such file or directory\n" + name +
                       ": Cannot open file " + name + ": No such file or directory\n");
}

}  // namespace
