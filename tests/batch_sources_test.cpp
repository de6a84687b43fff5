// Where pnmval's names come from, beyond plain files: the walk of -r,
// standard input, and files that open but cannot be read.
//
//   ctest -L batch        or        ./tests/batch_sources_test
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

using namespace std::literals;

namespace {

// Runs pnmval (`program`, the one built by default) in `folder`, through
// `prefix` (a program that runs the rest, or nothing).
RunResult run_in(const std::string& folder, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& prefix = {}, const std::string& program = PNMVAL_BATCH_PATH) {
  std::vector<std::string> argv = prefix;
  for (const char* word : {"/bin/sh", "-c", R"(cd "$1" && shift && exec "$@")", "sh"}) {
    argv.emplace_back(word);
  }
  argv.push_back(folder);
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv);
}

constexpr std::string_view valid_pgm = "P2 1 1 255 7\n";
constexpr std::string_view valid_pbm = "P1 1 1 0\n";
constexpr std::string_view short_ppm = "P3 1 1 255 1 2\n";
constexpr std::string_view short_ppm_message = "Incorrect number of values: expected 3, actual 2";

// ---- -r ----------------------------------------------------------------------

// tree/ holds image files of every extension case, files of other names,
// a FIFO and two symbolic links (none of which the walk takes), nested
// folders and an empty one.
void make_tree(const TempDir& dir) {
  std::string const tree = dir.path() + "/tree";
  for (const char* folder : {"", "/sub", "/sub/deeper", "/zz"}) {
    ASSERT_EQ(::mkdir((tree + folder).c_str(), 0755), 0) << folder;
  }
  dir.write("tree/a.pgm", valid_pgm);
  dir.write("tree/B.PBM", valid_pbm);
  dir.write("tree/c.Ppm", short_ppm);
  dir.write("tree/d.pnm", valid_pgm);
  dir.write("tree/.hidden.pgm", valid_pgm);
  dir.write("tree/e.txt", valid_pgm);
  dir.write("tree/f.pgm.bak", valid_pgm);
  dir.write("tree/pgm", valid_pgm);
  dir.write("tree/sub.pgm", valid_pgm);
  dir.write("tree/sub/x.pgm", valid_pgm);
  dir.write("tree/sub/notes", "not an image");
  dir.write("tree/sub/deeper/y.PNM", valid_pgm);
  // A FIFO named like an image: opened, it would wait for a writer.
  ASSERT_EQ(::mkfifo((tree + "/fifo.pgm").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("sub", (tree + "/link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("a.pgm", (tree + "/link-to-file.pgm").c_str()), 0);
}

struct WalkRow {
  std::string_view label;
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string_view list = "";  // the file "list", for --files0-from
};

TEST(Walk, Table) {
  TempDir const dir("batch-sources");
  make_tree(dir);
  // Each folder's entries in bytewise order ('.' < 'B' < 'a', "sub" before
  // "sub.pgm"), a folder walked at its place among them.
  std::string const walked =
      "tree/.hidden.pgm: OK\ntree/B.PBM: OK\ntree/a.pgm: OK\ntree/c.Ppm: " + std::string(short_ppm_message) +
      "\ntree/d.pnm: OK\ntree/sub/deeper/y.PNM: OK\ntree/sub/x.pgm: OK\ntree/sub.pgm: OK\n";
  const WalkRow rows[] = {
      {"Tree", {"-r", "tree"}, 1, walked},
      {"TrailingSlashNotDoubled", {"--recursive", "tree/"}, 1, walked},
      {"Quiet", {"-r", "-q", "tree"}, 1, "tree/c.Ppm: " + std::string(short_ppm_message) + "\n"},
      {"OnEightThreads",
       {"-r", "-j", "8", "tree", "tree/sub"},
       1,
       walked + "tree/sub/deeper/y.PNM: OK\ntree/sub/x.pgm: OK\n"},
      // A name given is taken whatever it is called, and a link given is
      // followed: to a file, checked; to a folder, walked.
      {"NamedDirectly",
       {"-r", "tree/e.txt", "tree/link-to-file.pgm", "tree/link-to-dir"},
       0,
       "tree/e.txt: OK\ntree/link-to-file.pgm: OK\ntree/link-to-dir/deeper/y.PNM: OK\ntree/link-to-dir/x.pgm: OK\n"},
      {"EmptyFolder", {"-r", "tree/zz"}, 0, ""},
      {"FromAList",
       {"-r", "--files0-from=list"},
       1,
       "tree/sub/deeper/y.PNM: OK\ntree/sub/x.pgm: OK\nno-such: Cannot open file no-such: No such file or directory\n",
       "tree/sub\0no-such\0"sv},
      // Without -r a folder is no image.
      {"FolderWithoutR", {"tree", "tree/a.pgm"}, 1, "tree: Is a directory\ntree/a.pgm: OK\n"},
  };
  for (const WalkRow& row : rows) {
    SCOPED_TRACE(row.label);
    dir.write("list", row.list);
    RunResult const r = run_in(dir.path(), row.arguments);
    EXPECT_TRUE(r.exited && r.status == row.status) << "have " << describe(r) << ", want exit " << row.status;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
  }
}

// A folder that cannot be opened is reported, status 1, and the walk goes
// on. Root opens every folder whatever its mode, so as root pnmval runs as
// nobody (setpriv), on a tree that nobody can read but for that folder. The
// program run is a copy in that tree's folder under /tmp: nobody may not be
// able to reach the build tree (a clone in a folder of mode 0700).
TEST(Walk, UnreadableFolderReportedAndTheWalkGoesOn) {
  std::vector<std::string> prefix;
  TempDir const dir("batch-sources");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string program = PNMVAL_BATCH_PATH;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "running as root, and no setpriv to run pnmval as nobody";
    }
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    program = dir.path() + "/pnmval";
    RunResult const copied = run_program({"/bin/cp", PNMVAL_BATCH_PATH, program});
    ASSERT_TRUE(copied.exited && copied.status == 0) << describe(copied) << copied.err;
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  }
  for (const char* folder : {"/tree", "/tree/locked", "/tree/open"}) {
    ASSERT_EQ(::mkdir((dir.path() + folder).c_str(), 0755), 0);
  }
  dir.write("tree/locked/hidden.pgm", valid_pgm);
  dir.write("tree/open/seen.pgm", valid_pgm);
  dir.write("tree/z.pgm", valid_pgm);
  ASSERT_EQ(::chmod((dir.path() + "/tree/locked").c_str(), 0), 0);
  RunResult const r = run_in(dir.path(), {"-r", "tree"}, prefix, program);
  ::chmod((dir.path() + "/tree/locked").c_str(), 0755);  // so that it can be removed
  EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
  EXPECT_EQ(r.out, "tree/locked: Cannot open directory: Permission denied\ntree/open/seen.pgm: OK\ntree/z.pgm: OK\n");
  EXPECT_EQ(r.err, "");
}

// ---- Standard input ----------------------------------------------------------

// An image on a pipe whose writer stays open after it: "-" reads it up to
// the end of its raster, and the run ends without waiting for the pipe to
// close; "- -" checks two images that follow each other.
TEST(StandardInput, OneImageEachFromAPipeLeftOpen) {
  TempDir const dir("batch-sources");
  dir.write("a.pgm", valid_pgm);
  struct Row {
    std::string_view label;
    std::string images;
    std::vector<std::string> arguments;
    std::string out;
  };
  const Row rows[] = {
      {"Binary", "P5 1 1 255 \x07"s, {"-"}, "-: OK\n"},
      // An ASCII raster whose last value a separator ends.
      {"Ascii", "P2 2 1 255 7 8\n"s, {"-"}, "-: OK\n"},
      // Among files, on eight threads: in its place.
      {"AmongFiles",
       "P2 1 1 255 300\n"s,
       {"-j", "8", "a.pgm", "-", "a.pgm"},
       "a.pgm: OK\n-: value 300 in PPM/PGM superior to max value 255\na.pgm: OK\n"},
      // Images one after the other, one "-" each: each check starts where
      // the one before ended.
      {"TwoImagesOneAfterTheOther", "P5 1 1 255 \x07P2 2 1 255 7 8\n"s, {"-", "-"}, "-: OK\n-: OK\n"},
      {"ThreeImagesAmongFiles",
       "P5 1 1 255 \x07P2 1 1 9 9\nP1 2 1 1 0\n"s,
       {"-j", "8", "-", "a.pgm", "-", "-"},
       "-: OK\na.pgm: OK\n-: OK\n-: OK\n"},
      {"Json",
       "P4 9 1 \xff\x80"s,
       {"--format=json", "-"},
       R"({"name":"-","valid":true,"error":"ok","message":"","line":null,"format":4,"width":9,"height":1,)"
       R"("max_value":1,"values_expected":2,"values_read":2})"
       "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(::write(ends[1], row.images.data(), row.images.size()), static_cast<ssize_t>(row.images.size()));
    std::vector<std::string> argv{
        "/bin/sh", "-c",       "cd \"$1\" && shift && exec \"$@\" <&" + std::to_string(ends[0]),
        "sh",      dir.path(), PNMVAL_BATCH_PATH};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    RunResult const r = run_program(argv);
    ::close(ends[0]);
    ::close(ends[1]);  // only now: the run had to end with the pipe open
    EXPECT_FALSE(r.timed_out) << "pnmval waited for the pipe to close";
    EXPECT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
  }
}

// ---- Read errors ---------------------------------------------------------------

// A file that opens but cannot be read is reported with the system's reason,
// in text and in JSON, as "cannot-read"; status 1.
TEST(ReadError, ReportedWithItsReason) {
  TempDir const dir("batch-sources");
  ASSERT_EQ(::mkdir((dir.path() + "/folder").c_str(), 0755), 0);
  struct Row {
    std::string name;
    std::string message;
    std::string system_error;
  };
  const Row rows[] = {
      {"folder", "Is a directory", "EISDIR"},
      // Its first page is pnmval's own address 0, which no process maps.
      {"/proc/self/mem", "Read error: Input/output error", "EIO"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult const text = run_in(dir.path(), {row.name});
    EXPECT_TRUE(text.exited && text.status == 1) << describe(text);
    EXPECT_EQ(text.out, row.name + ": " + row.message + "\n");
    RunResult const json = run_in(dir.path(), {"--format=json", row.name});
    EXPECT_TRUE(json.exited && json.status == 1) << describe(json);
    EXPECT_EQ(json.out, R"({"name":")" + row.name + R"(","valid":false,"error":"cannot-read","system_error":")" +
                            row.system_error + R"(","message":")" + row.message +
                            R"(","line":null,"format":null,"width":null,"height":null,"max_value":null,)"
                            R"("values_expected":null,"values_read":null})"
                            "\n");
  }
}

// A path the caller may not open whatever its rights: as root, which opens
// any file whatever its mode, a file that the kernel opens for writing only
// (a write-only sysctl or sysfs file); otherwise a file of mode 0. Empty
// when there is none here.
std::string refused_path(const TempDir& dir) {
  std::vector<std::string> candidates;
  if (::geteuid() != 0) {
    std::string const file = dir.write("refused.pgm", valid_pgm);
    ::chmod(file.c_str(), 0);
    candidates.push_back(file);
  }
  candidates.insert(candidates.end(), {"/proc/sys/vm/compact_memory", "/sys/bus/cpu/uevent"});
  for (const std::string& path : candidates) {
    int const descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
      ::close(descriptor);
    } else if (errno == EACCES) {
      return path;
    }
  }
  return "";
}

// A record of a file that cannot be opened or read names errno in JSON, so
// that a missing file and a refused one are told apart; the text record
// says "Cannot open file NAME" for both, as pnmval05 does.
TEST(SystemError, NamedInJson) {
  TempDir const dir("batch-sources");
  dir.write("file.pgm", valid_pgm);
  ASSERT_EQ(::mkdir((dir.path() + "/folder").c_str(), 0755), 0);
  struct Row {
    std::string name;
    std::string error;         // pnmval's kind
    std::string system_error;  // errno's name
  };
  std::vector<Row> rows = {
      {"no-such.pgm", "cannot-open", "ENOENT"},
      {"file.pgm/below.pgm", "cannot-open", "ENOTDIR"},
      {"folder", "cannot-read", "EISDIR"},
      {"/proc/self/mem", "cannot-read", "EIO"},
      {std::string(5000, 'n'), "cannot-open", "ENAMETOOLONG"},
  };
  std::string const refused = refused_path(dir);
  if (!refused.empty()) {
    rows.push_back({refused, "cannot-open", "EACCES"});
  }
  std::vector<std::string> arguments{"--format=json"};
  for (const Row& row : rows) {
    arguments.push_back(row.name);
  }
  arguments.push_back("file.pgm");  // valid: no system error
  RunResult const r = run_in(dir.path(), arguments);
  EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
  EXPECT_EQ(r.err, "");
  std::string_view out = r.out;
  for (const Row& row : rows) {
    std::string_view const line = out.substr(0, out.find('\n'));
    out.remove_prefix(std::min(out.size(), line.size() + 1));
    std::string const fields = R"("error":")" + row.error + R"(","system_error":")" + row.system_error + R"(",)";
    EXPECT_NE(line.find(fields), std::string_view::npos) << "want " << fields << " in " << line;
  }
  EXPECT_EQ(out.find("system_error"), std::string_view::npos) << "a valid file's record has none: " << out;
  EXPECT_NE(out.find(R"("name":"file.pgm","valid":true,"error":"ok","message":"")"), std::string_view::npos) << out;
  if (refused.empty()) {
    GTEST_SKIP() << "no file here that open refuses to this user (a mode 0 file, or as root a write-only "
                    "/proc/sys or /sys file): EACCES untested";
  }
}

}  // namespace

// ---- --all-images ----------------------------------------------------------------

namespace {

// `text` with each NAME replaced by `name`.
std::string named(std::string text, const std::string& name) {
  for (std::size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at + name.size())) {
    text.replace(at, 4, name);
  }
  return text;
}

std::string repeated(std::string_view piece, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) {
    all += piece;
  }
  return all;
}

// `count` copies of a P5 and a P2 image, each larger than a read block, so
// that images start and end inside blocks and cross them (in all, less than
// the pipe below holds).
std::string large_images(int count) {
  std::string one = "P5 256 520 255\n" + std::string(256U * 520U, '\x80');
  one += "P2 64 1100 9\n";
  for (int row = 0; row < 1100; ++row) {
    for (int column = 0; column < 64; ++column) {
      one += column % 32 == 31 ? "9\n" : "9 ";  // lines of 64 bytes
    }
  }
  std::string all;
  for (int i = 0; i < count; ++i) {
    all += one;
  }
  return all;
}

}  // namespace

// Every image of a file, one record each with its index, from a file and
// from a pipe (as "-"): the images follow each other with nothing between
// them, a file ends its images where it ends right after a raster, and
// bytes after an image that are not one are a failed image of their own.
// The first image that fails ends the file.
TEST(AllImages, EveryImageOfAFileAndOfStandardInput) {
  TempDir const dir("batch-sources");
  dir.write("a.pgm", valid_pgm);
  struct Row {
    std::string_view label;
    std::string images;
    std::vector<std::string> options;
    std::string out;  // NAME: the file's name, or "-"
    int status;
  };
  const Row rows[] = {
      {"TwoImages", "P5 1 1 255 \x07P2 2 1 255 7 8\n"s, {}, "NAME[0]: OK\nNAME[1]: OK\n", 0},
      {"ThreeImages", "P5 1 1 255 \x07P2 1 1 9 9\nP1 2 1 1 0\n"s, {}, "NAME[0]: OK\nNAME[1]: OK\nNAME[2]: OK\n", 0},
      // A plain raster whose last value the end of the file ends.
      {"LastValueAtTheEnd", "P1 1 1 0\nP2 1 1 9 9"s, {}, "NAME[0]: OK\nNAME[1]: OK\n", 0},
      {"Large", large_images(2), {}, "NAME[0]: OK\nNAME[1]: OK\nNAME[2]: OK\nNAME[3]: OK\n", 0},
      // The second image is short: its raster took the third's first byte.
      {"SecondFails",
       "P5 1 1 255 \x07P5 2 1 255 \x07P5 1 1 255 \x07"s,
       {},
       "NAME[0]: OK\nNAME[1]: OK\nNAME[2]: First byte equal to 5 and not P\n",
       1},
      {"SecondShort",
       "P2 1 1 255 7\nP2 2 1 255 8\n"s,
       {},
       "NAME[0]: OK\nNAME[1]: Incorrect number of values: expected 2, actual 1\n",
       1},
      // Nothing after a failure is read: the valid image after it is not
      // reported.
      {"FailureEndsTheFile",
       "P2 1 1 255 300\nP2 1 1 255 7\n"s,
       {},
       "NAME[0]: value 300 in PPM/PGM superior to max value 255\n",
       1},
      // Separators alone after the last image end the file, however many
      // (past a read block, on a line past the line limit); anything else
      // after it is an image, its failure worded as ever.
      {"TrailingLineFeed", "P5 1 1 255 \x07\n"s, {}, "NAME[0]: OK\n", 0},
      {"TrailingSeparators", "P1 1 1 1 \n\t\r \n"s, {}, "NAME[0]: OK\n", 0},
      {"TrailingLines", "P2 1 1 9 9\n" + repeated(" \r\n", 100000), {}, "NAME[0]: OK\n", 0},
      {"TrailingLongLine", "P5 1 1 255 \x07"s + std::string(300000, ' '), {}, "NAME[0]: OK\n", 0},
      {"SeparatorsBetweenImages", "P5 1 1 255 \x07\n\nP2 1 1 9 9\n\n"s, {}, "NAME[0]: OK\nNAME[1]: OK\n", 0},
      {"TrailingLongLineThenAByte",
       "P5 1 1 255 \x07"s + std::string(300000, ' ') + "x",
       {},
       "NAME[0]: OK\nNAME[1]: Line 0 too long : read characters 71 superior to 70\n",
       1},
      {"TrailingComment", "P5 1 1 255 \x07\n# the end\n"s, {}, "NAME[0]: OK\nNAME[1]: Value format is missing\n", 1},
      // A form feed is no separator.
      {"TrailingFormFeed",
       "P5 1 1 255 \x07\n\f"s,
       {},
       "NAME[0]: OK\n\\NAME[1]: First byte equal to \\x0c and not P\n",
       1},
      {"OnlySeparators", "\n"s, {}, "NAME[0]: Value format is missing\n", 1},
      {"TrailingGarbage", "P5 1 1 255 \x07xyz"s, {}, "NAME[0]: OK\nNAME[1]: First byte equal to x and not P\n", 1},
      {"Empty", ""s, {}, "NAME[0]: Value format is missing\n", 1},
      {"QuietWritesTheFailure",
       "P5 1 1 255 \x07P2 2 1 255 7\n"s,
       {"-q"},
       "NAME[1]: Incorrect number of values: expected 2, actual 1\n",
       1},
      {"QuietAllValid", "P5 1 1 255 \x07P5 1 1 255 \x07"s, {"-q"}, "", 0},
      {"Json",
       "P4 9 1 \xff\x80P2 2 1 255 7\n"s,
       {"--format=json"},
       R"({"name":"NAME","image":0,"valid":true,"error":"ok","message":"","line":null,"format":4,"width":9,)"
       R"("height":1,"max_value":1,"values_expected":2,"values_read":2})"
       "\n"
       R"({"name":"NAME","image":1,"valid":false,"error":"short-raster",)"
       R"("message":"Incorrect number of values: expected 2, actual 1","line":null,"format":2,"width":2,)"
       R"("height":1,"max_value":255,"values_expected":2,"values_read":1})"
       "\n",
       1},
      // Among other files, on eight threads: each file's records in its
      // place.
      {"AmongFiles",
       "P5 1 1 255 \x07P5 1 1 255 \x07"s,
       {"-j", "8", "a.pgm", "missing"},
       "a.pgm[0]: OK\nmissing[0]: Cannot open file missing: No such file or directory\nNAME[0]: OK\nNAME[1]: OK\n",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    dir.write("f.pnm", row.images);
    std::vector<std::string> arguments{"--all-images"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.emplace_back("f.pnm");
    RunResult const file = run_in(dir.path(), arguments);
    EXPECT_TRUE(file.exited && file.status == row.status) << describe(file);
    EXPECT_EQ(file.out, named(row.out, "f.pnm"));
    EXPECT_EQ(file.err, "");

    // The same bytes on a pipe that holds them all, closed after them.
    arguments.back() = "-";
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);
    ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(row.images.size()));
    ASSERT_EQ(::write(ends[1], row.images.data(), row.images.size()), static_cast<ssize_t>(row.images.size()));
    ::close(ends[1]);
    std::vector<std::string> argv{
        "/bin/sh", "-c",       "cd \"$1\" && shift && exec \"$@\" <&" + std::to_string(ends[0]),
        "sh",      dir.path(), PNMVAL_BATCH_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult const pipe = run_program(argv);
    ::close(ends[0]);
    EXPECT_TRUE(pipe.exited && pipe.status == row.status) << describe(pipe);
    EXPECT_EQ(pipe.out, named(row.out, "-"));
    EXPECT_EQ(pipe.err, "");
  }
}

// A P1 image of `size` bytes: ones in tokens of sixty digits, a line each,
// after a header padded with blank lines to that size.
std::string long_token_pbm(std::size_t size) {
  std::size_t const values = size * 9 / 10;
  std::string raster;
  for (std::size_t done = 0; done < values; done += 60) {
    raster += std::string(std::min<std::size_t>(60, values - done), '1') + "\n";
  }
  std::string const fields = std::to_string(values) + " 1\n";
  return "P1\n" + std::string(size - 3 - fields.size() - raster.size(), '\n') + fields + raster;
}

// A P1 image whose raster's end a read block's end falls 0 to 300 bytes
// before, a file each, and a small image after it at the file's end (so
// that the read after the block is short): each file's two images, the
// first read to its raster's end, where the second starts.
TEST(AllImages, ABlocksEndAnywhereInTheLastBytesOfAPlainRaster) {
  constexpr std::size_t block = 128 * 1024;
  TempDir const dir("batch-sources");
  std::vector<std::string> arguments{"--all-images"};
  std::string want;
  for (std::size_t back = 0; back <= 300; ++back) {
    std::string const image = long_token_pbm(block + back);
    ASSERT_EQ(image.size(), block + back);
    std::string const name = "f" + std::to_string(back) + ".pbm";
    dir.write(name, image + "P2 1 1 9 7\n");
    arguments.push_back(name);
    want += name + "[0]: OK\n" + name + "[1]: OK\n";
  }
  RunResult const r = run_in(dir.path(), arguments);
  EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
}

// An endless stream on standard input, `yes 'P1 1 1 1' | pnmval --all-images -`:
// its records come as its images are decided, and what pnmval holds for
// them stays bounded however long it runs. Under a 32 MiB address space it
// writes 40 MiB of records, each in its place; a run that held them until
// the file ended would write none. (Without the limit where pnmval does
// not start within it, as under a sanitizer's runtime, and 1 MiB then.)
TEST(AllImages, EndlessStreamRecordsAsTheyAreDecided) {
  constexpr int limit_kib = 32 * 1024;
  RunResult const probe = run_program({"/bin/sh", "-c", R"(ulimit -v "$1" && shift && exec "$@")", "sh",
                                       std::to_string(limit_kib), PNMVAL_BATCH_PATH, "--all-images", "-"});
  bool const limited = probe.exited && probe.status == 1 && probe.out == "-[0]: Value format is missing\n";
  std::size_t const want_bytes = limited ? std::size_t{40} << 20 : std::size_t{1} << 20;
  std::string const limit = limited ? std::to_string(limit_kib) : "unlimited";

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t const pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl("/bin/sh", "sh", "-c", R"(yes 'P1 1 1 1' | { ulimit -v "$1" && exec "$2" --all-images -; })", "sh",
            limit.c_str(), PNMVAL_BATCH_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // as the child does, whichever runs first
  ::close(out[1]);

  // Reads until want_bytes have come, the output ends or the deadline
  // passes, checking each whole record as it comes.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string pending;
  std::size_t received = 0;
  std::uint64_t records = 0;
  std::string wrong;  // the first record out of place
  bool ended = false;
  while (received < want_bytes && !ended) {
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      break;
    }
    pollfd polled{out[0], POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(left)) <= 0) {
      continue;
    }
    char buffer[65536];
    ssize_t const got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) {
      ended = got == 0 || errno != EINTR;
      continue;
    }
    received += static_cast<std::size_t>(got);
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      std::string const want = "-[" + std::to_string(records) + "]: OK";
      if (wrong.empty() && pending.compare(start, end - start, want) != 0) {
        wrong = pending.substr(start, end - start) + " where " + want + " belongs";
      }
      ++records;
      start = end + 1;
    }
    pending.erase(0, start);
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(out[0]);
  EXPECT_GE(received, want_bytes) << records << " records came" << (ended ? ", then the output ended" : " in 60 s")
                                  << ", under the limit " << limit;
  EXPECT_EQ(wrong, "");
}

// The names of a list, and the -r walk, are checked image by image too; an
// escaped record and one of a file that cannot be read carry the index;
// without --all-images the bytes after the first image are never read.
TEST(AllImages, ListsWalksAndWithoutTheOption) {
  TempDir const dir("batch-sources");
  ASSERT_EQ(::mkdir((dir.path() + "/tree").c_str(), 0755), 0);
  dir.write("tree/two.pgm", "P5 1 1 255 \x07P2 1 1 9 9xyz"s);
  dir.write("list", "tree/two.pgm\0"s);
  dir.write("t\tb.pgm", valid_pgm);
  struct Row {
    std::vector<std::string> arguments;
    std::string out;
    int status;
  };
  const Row rows[] = {
      {{"--all-images", "--files0-from=list"},
       "tree/two.pgm[0]: OK\ntree/two.pgm[1]: invalid value 9xyz in PPM/PGM at line 0\n",
       1},
      {{"--all-images", "-r", "tree"},
       "tree/two.pgm[0]: OK\ntree/two.pgm[1]: invalid value 9xyz in PPM/PGM at line 0\n",
       1},
      // A record that is escaped: the index after the escaped name.
      {{"--all-images", "t\tb.pgm"}, "\\t\\tb.pgm[0]: OK\n", 0},
      // A file that cannot be read: the record of image 0.
      {{"--all-images", "tree"}, "tree[0]: Is a directory\n", 1},
      {{"-r", "tree"}, "tree/two.pgm: OK\n", 0},
      {{"tree/two.pgm"}, "tree/two.pgm: OK\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    RunResult const r = run_in(dir.path(), row.arguments);
    EXPECT_TRUE(r.exited && r.status == row.status) << describe(r);
    EXPECT_EQ(r.out, row.out);
  }
}

// Every long option that --help lists, --all-images among them, has its
// item in pnmval(1).
TEST(AllImages, EveryOptionOfHelpInTheManual) {
  RunResult const help = run_program({PNMVAL_BATCH_PATH, "--help"});
  ASSERT_TRUE(help.exited && help.status == 0) << describe(help);
  std::ifstream page(std::string(PNMVAL_EXAMPLES_DIR) + "/../man/pnmval.1", std::ios::binary);
  ASSERT_TRUE(page.good());
  std::string const manual((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  std::vector<std::string> options;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    std::size_t const at = line.find("--");
    if (line.starts_with("  ") && at != std::string::npos && line.find_first_not_of(" -,q0jr") >= at) {
      std::size_t const end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 2);
      options.push_back(line.substr(at + 2, end - at - 2));
    }
  }
  EXPECT_NE(std::find(options.begin(), options.end(), "all-images"), options.end()) << help.out;
  for (const std::string& option : options) {
    std::string roff;
    for (char const c : option) {
      roff += c == '-' ? "\\-" : std::string(1, c);
    }
    EXPECT_NE(manual.find("\\-\\-" + roff), std::string::npos) << "pnmval(1) has no --" << option;
  }
}
