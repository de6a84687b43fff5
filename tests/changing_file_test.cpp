// A file that shrinks or grows while a check reads it, through each entry
// that reads a descriptor or a path: the check gives the verdict of the
// bytes its reads returned, the one the memory entry gives on those bytes,
// and never a signal. The change comes between two reads, at a known
// point: this program's read(2) hands each call to the system's and,
// after the first read that returns bytes of the file under test, truncates
// the file or appends to it. The twelve programs get the same change from
// tests/change_after_first_read.c, put before the C library (LD_PRELOAD).
//
//   ctest --test-dir build -R ChangingFile
// This file defines read(2): the C library's header must declare it plainly,
// not as the inline wrapper that _FORTIFY_SOURCE makes of it.
#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builds.hpp"
#include "pnmval.h"
#include "run_program.hpp"
#include "scanner/input.hpp"
#include "tests/result_fields.hpp"
#include "tests/temp_dir.hpp"

namespace {

// The change to make after the first read of the file at `path`.
struct planned_change {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool armed = false;
  off_t shrink_to = -1;  // truncate to this size, or
  std::string appended;  // append these bytes
  std::size_t first_read = 0;
  bool recording = false;  // no change: the reads' sizes noted in `reads`
  std::vector<std::size_t> reads;
};
planned_change planned;

void make_change() {
  planned.armed = false;
  if (planned.shrink_to >= 0) {
    ASSERT_EQ(::truncate(planned.path.c_str(), planned.shrink_to), 0);
    return;
  }
  int const file = ::open(planned.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, planned.appended.data(), planned.appended.size()),
            static_cast<ssize_t>(planned.appended.size()));
  ::close(file);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t size) {
  // The system's read itself, which a static program (a cross build) has
  // as well as a dynamic one.
  auto const got = static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, size));
  if (got > 0 && (planned.armed || planned.recording)) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_dev == planned.device && status.st_ino == planned.inode) {
      if (planned.recording) {
        planned.reads.push_back(static_cast<std::size_t>(got));
      } else {
        planned.first_read = static_cast<std::size_t>(got);
        make_change();
      }
    }
  }
  return got;
}

namespace {

using entry = std::function<pnmval_error(const std::string& path, pnmval_result* result)>;

pnmval_error through_fd(const std::string& path, pnmval_result* result) {
  int const file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  pnmval_error const error = pnmval_check_fd(file, PNMVAL_RULES_STANDARD, result);
  ::close(file);
  return error;
}

pnmval_error through_checker_fd(const std::string& path, pnmval_result* result) {
  pnmval_checker* const checker = pnmval_checker_new(nullptr);
  int const file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  pnmval_error const error = pnmval_checker_check_fd(checker, file, result);
  ::close(file);
  pnmval_checker_free(checker);
  return error;
}

pnmval_error through_checker_path(const std::string& path, pnmval_result* result) {
  pnmval_checker* const checker = pnmval_checker_new(nullptr);
  pnmval_error const error = pnmval_checker_check_path(checker, path.c_str(), result);
  pnmval_checker_free(checker);
  return error;
}

std::vector<std::pair<const char*, entry>> entries() {
  return {
      {"pnmval_check_fd", through_fd},
      {"pnmval_check_path",
       [](const std::string& path, pnmval_result* result) {
         return pnmval_check_path(path.c_str(), PNMVAL_RULES_STANDARD, result);
       }},
      {"pnmval_check_at",
       [](const std::string& path, pnmval_result* result) {
         return pnmval_check_at(AT_FDCWD, path.c_str(), PNMVAL_RULES_STANDARD, result);
       }},
      {"pnmval_checker_check_fd", through_checker_fd},
      {"pnmval_checker_check_path", through_checker_path},
  };
}

// Plain and binary rasters of about 1 MiB, several blocks of the input;
// the plain ones 16 or 32 values a line, within the line limit.
std::string plain_p2() {
  std::string image = "P2\n512 512\n255\n";
  for (int i = 0; i < 512 * 512; ++i) {
    image += std::to_string((i * 7) % 256) + (i % 16 == 15 ? "\n" : " ");
  }
  return image;
}

std::string plain_p1() {
  std::string image = "P1\n1024 512\n";
  for (int i = 0; i < 1024 * 512; ++i) {
    image += i % 3 == 0 ? '1' : '0';
    image += i % 32 == 31 ? '\n' : ' ';
  }
  return image;
}

std::string binary_p5() {
  std::string image = "P5\n1024 1024\n200\n";
  for (int i = 0; i < 1024 * 1024; ++i) {
    image += static_cast<char>(i % 201);
  }
  return image;
}

struct image_row {
  const char* name;
  std::string (*make)();
};
const image_row images[] = {{"P1", plain_p1}, {"P2", plain_p2}, {"P5", binary_p5}};

// What the memory entry says of `bytes`.
std::string memory_verdict(const std::string& bytes) {
  pnmval_result result;
  pnmval_check_memory(bytes.data(), bytes.size(), PNMVAL_RULES_STANDARD, &result);
  return fields_of(result);
}

void arm(const std::string& path) {
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  planned.path = path;
  planned.device = status.st_dev;
  planned.inode = status.st_ino;
  planned.first_read = 0;
  planned.armed = true;
}

// A binary raster past the first block is taken where that block holds it,
// and the rest read after it: two reads of a file of one and a half blocks,
// with no third to top up the first block (which would move its bytes).
TEST(ChangingFile, BinaryRasterTakenFromTheFirstBlockInPlace) {
  TempDir const dir("changing-file");
  // One-byte samples, and two-byte ones that the first block cuts.
  for (std::string const& bytes : {"P6\n256 256\n255\n" + std::string(std::size_t{3} * 256 * 256, 'd'),
                                   "P5\n256 384\n65535\n" + std::string(std::size_t{2} * 256 * 384, 'd')}) {
    std::string const path = dir.write("in-place.pnm", bytes);
    ASSERT_GT(bytes.size(), pnmval_internal::input_capacity);
    for (auto const& [name, check] : entries()) {
      SCOPED_TRACE(bytes.substr(0, 2) + " through " + name);
      struct stat status {};
      ASSERT_EQ(::stat(path.c_str(), &status), 0);
      planned.path = path;
      planned.device = status.st_dev;
      planned.inode = status.st_ino;
      planned.reads.clear();
      planned.recording = true;
      pnmval_result result;
      check(path, &result);
      planned.recording = false;
      EXPECT_EQ(result.valid, 1) << fields_of(result);
      EXPECT_EQ(planned.reads, (std::vector<std::size_t>{pnmval_internal::input_capacity,
                                                         bytes.size() - pnmval_internal::input_capacity}));
    }
  }
}

// Shrunk after the first read to fewer bytes than it took (the bytes read
// are then that read's), and to more (the next reads take the rest).
TEST(ChangingFile, ShrinksWhileRead) {
  TempDir const dir("changing-file");
  for (const image_row& image : images) {
    std::string const bytes = image.make();
    for (off_t const shrink_to : {off_t{100000}, off_t{300000}}) {
      for (auto const& [name, check] : entries()) {
        SCOPED_TRACE(std::string(image.name) + " shrunk to " + std::to_string(shrink_to) + " through " + name);
        std::string const path = dir.write("shrinks.pnm", bytes);
        planned.shrink_to = shrink_to;
        arm(path);
        pnmval_result result;
        check(path, &result);
        ASSERT_FALSE(planned.armed) << "the check read nothing";
        std::size_t const read = std::max(planned.first_read, static_cast<std::size_t>(shrink_to));
        EXPECT_EQ(result.error, PNMVAL_ERROR_SHORT_RASTER) << fields_of(result);
        EXPECT_EQ(fields_of(result), memory_verdict(bytes.substr(0, read)));
      }
    }
  }
}

// Half of the raster there at the first read, the rest appended after it:
// the check reads on and finds the whole image.
TEST(ChangingFile, GrowsWhileRead) {
  TempDir const dir("changing-file");
  for (const image_row& image : images) {
    std::string const bytes = image.make();
    for (auto const& [name, check] : entries()) {
      SCOPED_TRACE(std::string(image.name) + " grown through " + name);
      std::size_t const at_first = bytes.size() / 2;
      std::string const path = dir.write("grows.pnm", bytes.substr(0, at_first));
      planned.shrink_to = -1;
      planned.appended = bytes.substr(at_first);
      arm(path);
      pnmval_result result;
      check(path, &result);
      ASSERT_FALSE(planned.armed) << "the check read nothing";
      EXPECT_LT(planned.first_read, at_first);
      EXPECT_EQ(fields_of(result), memory_verdict(bytes));
      EXPECT_EQ(result.valid, 1);
    }
  }
}

// The twelve programs, each with the change made after its first read:
// the status and the message it gives on a file of the bytes read. Each
// program's first read takes input_capacity bytes of these files.
TEST(ChangingFile, ProgramsGiveTheVerdictOfTheBytesRead) {
#if !defined(PNMVAL_CHANGE_PRELOAD)
  GTEST_SKIP() << "the programs' reads are not the C library's here (a sanitizer build, a cross build)";
#else
  TempDir const dir("changing-file");
  struct change_row {
    const char* image;
    std::string bytes;
    long long shrink_to;  // -1: the second half appended
  };
  std::vector<change_row> const rows = {
      {"P2", plain_p2(), 100000}, {"P2", plain_p2(), 300000}, {"P2", plain_p2(), -1}, {"P5", binary_p5(), 100000}};
  for (const change_row& row : rows) {
    std::size_t const at_first = row.shrink_to < 0 ? row.bytes.size() / 2 : row.bytes.size();
    std::string read = row.bytes;
    if (row.shrink_to >= 0) {
      read.resize(std::max(pnmval_internal::input_capacity, static_cast<std::size_t>(row.shrink_to)));
    }
    std::string const expected_path = dir.write("expected.pnm", read);
    std::string const rest_path = dir.write("rest.pnm", row.bytes.substr(at_first));
    for (const Build& build : all_builds()) {
      SCOPED_TRACE(std::string(build.name) + ": " + row.image + (row.shrink_to < 0 ? " grown" : " shrunk to ") +
                   (row.shrink_to < 0 ? "" : std::to_string(row.shrink_to)));
      std::string const path = dir.write("changes.pnm", row.bytes.substr(0, at_first));
      std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" PNMVAL_CHANGE_PRELOAD,
                                       "PNMVAL_TEST_CHANGED_FILE=" + path};
      argv.push_back(row.shrink_to < 0 ? "PNMVAL_TEST_APPEND_FROM=" + rest_path
                                       : "PNMVAL_TEST_SHRINK_TO=" + std::to_string(row.shrink_to));
      argv.insert(argv.end(), {build.path, path});
      RunResult const changed = run_program(argv);
      RunResult const reference = run_program({build.path, expected_path});
      EXPECT_EQ(describe(changed), describe(reference)) << changed.err;
      EXPECT_EQ(changed.err, reference.err);
      EXPECT_EQ(changed.out, "");
      EXPECT_EQ(reference.exited && reference.status == 0, row.shrink_to < 0);
      struct stat status {};
      ASSERT_EQ(::stat(path.c_str(), &status), 0);
      EXPECT_EQ(status.st_size, row.shrink_to < 0 ? static_cast<off_t>(row.bytes.size()) : row.shrink_to)
          << "the file was not changed";
    }
  }
#endif
}

}  // namespace
