// pnmval's ways of reading (PNMVAL_READ=uring, threads, plain) give the same
// records, byte for byte, whatever the files: around the size of the first
// read and of the reads after it, larger, in several folders, missing,
// folders, a FIFO, a terminal, a descriptor given by name, a file that
// shrinks or grows while pnmval is at it; and a pnmval that the system
// refuses io_uring reads in another way.
//
//   ctest -L batch        or        ./tests/batch_reading_test
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pnmval.h"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

// Runs pnmval in `folder` with PNMVAL_READ=`way` ("" for none), through
// `prefix` (a program that runs the rest, or nothing).
RunResult run_way(const std::string& folder, std::string_view way, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.emplace_back("/usr/bin/env");
  argv.emplace_back(way.empty() ? "-u" : "PNMVAL_READ=" + std::string(way));
  if (way.empty()) {
    argv.emplace_back("PNMVAL_READ");
  }
  for (const char* word : {"/bin/sh", "-c", R"(cd "$1" && shift && exec "$@")", "sh"}) {
    argv.emplace_back(word);
  }
  argv.push_back(folder);
  argv.emplace_back(PNMVAL_BATCH_PATH);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv, std::chrono::seconds(30));
}

// The bytes of the first read through io_uring, from `first` to `largest`
// as the files before choose, and of each read after it
// (engine/reader_uring.hpp), and a size the first read once had.
constexpr std::size_t first = 16 * 1024;
constexpr std::size_t largest = 256 * 1024;
constexpr std::size_t buffer = 128 * 1024;
constexpr std::size_t block = 8192;

std::string p5_of_size(std::size_t size, std::size_t raster_short_by = 0) {
  // "P5\n" W " 1\n255\n": the width chosen so that the file is `size` bytes.
  for (std::size_t width = size; width > 0; --width) {
    std::string const header = "P5\n" + std::to_string(width) + " 1\n255\n";
    if (header.size() + width == size) {
      return header + std::string(width - raster_short_by, '\x11');
    }
  }
  return {};
}

// A P2 image whose first `block` bytes are a valid image by themselves: its
// last sample, "2" at the block's end, goes on as "56" after it, over the
// max value. The header, 15 bytes, and 4,088 samples of two bytes each come
// before that "2".
std::string p2_crossing_the_block() {
  std::string image = "P2\n4089  1\n255\n";
  for (std::size_t i = 0; i < 4088; ++i) {
    image += i % 30 == 29 ? "1\n" : "1 ";
  }
  image += "2";
  return image.size() == block ? image + "56\n" : std::string();
}

struct Fixture {
  std::string name;
  std::string bytes;
};

std::vector<Fixture> fixtures() {
  return {
      {"valid.pgm", "P2 1 1 255 7\n"},
      {"short.ppm", "P3 1 1 255 1 2\n"},
      {"empty.pgm", ""},
      {"bad-magic.pgm", "Q5 1 1 255 \x01"},
      {"block-less-one.pgm", p5_of_size(block - 1)},
      {"block.pgm", p5_of_size(block)},
      {"block-more-one.pgm", p5_of_size(block) + "x"},
      {"block-short.pgm", p5_of_size(block, 1)},
      {"crossing.pgm", p2_crossing_the_block()},
      {"one-byte.pgm", "Q"},
      {"block-and-buffer-less-one.pgm", p5_of_size(block + buffer - 1)},
      {"block-and-buffer.pgm", p5_of_size(block + buffer)},
      {"block-and-buffer-more-one.pgm", p5_of_size(block + buffer) + "x"},
      {"first-less-one.pgm", p5_of_size(first - 1)},
      {"first.pgm", p5_of_size(first)},
      {"first-more-one.pgm", p5_of_size(first + 1)},
      {"first-short.pgm", p5_of_size(first + 1, 1)},
      {"first-byte-and-buffer.pgm", p5_of_size(first + 1 + buffer)},
      {"first-byte-and-buffer-more-one.pgm", p5_of_size(first + 1 + buffer + 1)},
      {"buffer-less-one.pgm", p5_of_size(buffer - 1)},
      {"buffer.pgm", p5_of_size(buffer)},
      {"buffer-more-one.pgm", p5_of_size(buffer + 1)},
      {"largest-less-one.pgm", p5_of_size(largest - 1)},
      {"largest.pgm", p5_of_size(largest)},
      {"largest-more-one.pgm", p5_of_size(largest + 1)},
      {"largest-short.pgm", p5_of_size(largest, 1)},
      {"large.pgm", p5_of_size(300000)},
      {"large-short.pgm", p5_of_size(300000, 1)},
      {"mebibyte.pgm", p5_of_size(1024 * 1024)},
      {"mebibyte-short.pgm", p5_of_size(1024 * 1024, 1)},
      {"sub/one.pbm", "P1 2 1 0 1\n"},
      {"sub/deeper/two.pgm", "P5 1 1 255 \x05"},
      {"other/three.ppm", "P3 1 1 255 1 2 300\n"},
  };
}

void make_fixtures(const TempDir& dir) {
  for (const char* folder : {"/sub", "/sub/deeper", "/other"}) {
    ASSERT_EQ(::mkdir((dir.path() + folder).c_str(), 0755), 0) << folder;
  }
  for (const Fixture& fixture : fixtures()) {
    ASSERT_FALSE(fixture.name != "empty.pgm" && fixture.bytes.empty()) << fixture.name;
    dir.write(fixture.name, fixture.bytes);
  }
}

// The names: every fixture, names that cannot be opened, folders, in
// several orders, so that a round of files changes folders in its middle,
// some by their whole path, and the ring's first reads change size; over
// 256 of them, so that without PNMVAL_READ
// a thread that checks them makes its ring on the way.
std::vector<std::string> names(const TempDir& dir) {
  std::vector<std::string> some;
  for (const Fixture& fixture : fixtures()) {
    some.push_back(fixture.name);
  }
  // /proc/version: a regular file whose size says 0, read to the end it has.
  for (const char* name : {"missing.pgm", "sub/missing.pgm", "no-folder/x.pgm", "sub", "sub/", "./valid.pgm",
                           "sub/../other/three.ppm", "/", "/proc/version"}) {
    some.emplace_back(name);
  }
  some.push_back(dir.path() + "/sub/one.pbm");
  std::vector<std::string> all;
  for (std::size_t round = 0; round < 14; ++round) {
    // Midway, a run of files larger than the largest first read: the
    // ring's first reads that follow are of that size.
    if (round == 7) {
      all.insert(all.end(), 40, "large.pgm");
    }
    for (std::size_t i = 0; i < some.size(); ++i) {
      all.push_back(some[(i * (round + 1) + round) % some.size()]);
    }
  }
  return all;
}

// The ways of `ways` that this pnmval reads in here: "uring" left out,
// saying why, where it cannot have io_uring.
std::vector<const char*> ways_here(const TempDir& dir, std::initializer_list<const char*> ways) {
  RunResult const r = run_way(dir.path(), "uring", {"valid.pgm"});
  bool const uring = r.exited && r.status == 0;
  if (!uring) {
    std::cout << "io_uring not compared here: " << r.err;
  }
  std::vector<const char*> here;
  for (const char* way : ways) {
    if (uring || std::string_view(way) != "uring") {
      here.push_back(way);
    }
  }
  return here;
}

TEST(ReadWays, SameRecordsInEachWay) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::vector<std::string> const all = names(dir);
  std::vector<const char*> const ways = ways_here(dir, {"threads", "uring", ""});
  for (const char* jobs : {"1", "4"}) {
    for (const char* format : {"--format=text", "--format=json"}) {
      std::vector<std::string> arguments = {"-j", jobs, format};
      arguments.insert(arguments.end(), all.begin(), all.end());
      RunResult const plain = run_way(dir.path(), "plain", arguments);
      ASSERT_TRUE(plain.exited && plain.status == 1) << describe(plain) << plain.err;
      for (const char* way : ways) {
        SCOPED_TRACE(std::string("PNMVAL_READ=") + way + " -j " + jobs + " " + format);
        RunResult const r = run_way(dir.path(), way, arguments);
        EXPECT_TRUE(r.exited && r.status == plain.status) << describe(r);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
      }
    }
  }
}

// Each regular file's record is the library's verdict on its whole bytes: a
// first read that looks like a whole image is not taken for the file.
TEST(ReadWays, EachFileJudgedWhole) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::vector<const char*> const ways = ways_here(dir, {"plain", "threads", "uring"});
  for (const char* way : ways) {
    for (const Fixture& fixture : fixtures()) {
      SCOPED_TRACE(std::string(way) + " " + fixture.name);
      pnmval_result whole{};
      pnmval_check_memory(fixture.bytes.data(), fixture.bytes.size(), PNMVAL_RULES_STANDARD, &whole);
      std::string const want =
          fixture.name + ": " +
          (whole.valid != 0 ? std::string("OK") : std::string(whole.message, whole.message_length)) + "\n";
      RunResult const r = run_way(dir.path(), way, {fixture.name});
      EXPECT_TRUE(r.exited && r.status == (whole.valid != 0 ? 0 : 1)) << describe(r);
      EXPECT_EQ(r.out, want);
    }
  }
}

// Files whose pages are out of the page cache (dropped with
// POSIX_FADV_DONTNEED before each run): the reads that would wait for the
// disk are asked again, and each way gives the records it gives on cached
// files.
TEST(ReadWays, FilesOutOfThePageCache) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::vector<std::string> arguments = {"-j", "2"};
  for (const Fixture& fixture : fixtures()) {
    arguments.push_back(fixture.name);
  }
  auto const drop = [&] {
    for (const Fixture& fixture : fixtures()) {
      int const file = ::open((dir.path() + "/" + fixture.name).c_str(), O_RDONLY);
      ASSERT_GE(file, 0);
      ASSERT_EQ(::fdatasync(file), 0);
      ASSERT_EQ(::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED), 0);
      ::close(file);
    }
  };
  RunResult const cached = run_way(dir.path(), "plain", arguments);
  ASSERT_TRUE(cached.exited && cached.status == 1) << describe(cached);
  std::vector<const char*> const ways = ways_here(dir, {"plain", "threads", "uring"});
  for (const char* way : ways) {
    SCOPED_TRACE(std::string("PNMVAL_READ=") + way);
    drop();
    RunResult const r = run_way(dir.path(), way, arguments);
    EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
    EXPECT_EQ(r.out, cached.out);
  }
  // The default way on more than four threads: each thread's first claims in
  // the threads' way, which read from the disk, and its next through the
  // ring it makes then, until a claim finds its files in the page cache.
  std::vector<std::string> again = {"-j", "8"};
  for (int round = 0; round < 3; ++round) {
    again.insert(again.end(), arguments.begin() + 2, arguments.end());
  }
  RunResult const cached_again = run_way(dir.path(), "plain", again);
  ASSERT_TRUE(cached_again.exited && cached_again.status == 1) << describe(cached_again);
  drop();
  RunResult const r = run_way(dir.path(), "", again);
  EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
  EXPECT_EQ(r.out, cached_again.out);
}

// A FIFO is read as a stream in each way: the check ends with the raster
// while the pipe is still open for writing, and no byte of it is lost to a
// first read.
TEST(ReadWays, FifoReadAsAStream) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::string const fifo = dir.path() + "/fifo.pgm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<const char*> const ways = ways_here(dir, {"plain", "threads", "uring", ""});
  std::string const image = "P2 3 1 255 1 2 3 and more";
  for (const char* way : ways) {
    SCOPED_TRACE(std::string("PNMVAL_READ=") + way);
    // Read and write: the open does not wait for a reader.
    int const pipe = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(pipe, 0);
    ASSERT_EQ(::write(pipe, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    RunResult const r = run_way(dir.path(), way, {"fifo.pgm", "valid.pgm"});
    ::close(pipe);
    EXPECT_TRUE(r.exited && r.status == 0) << describe(r) << r.err;
    EXPECT_EQ(r.out, "fifo.pgm: OK\nvalid.pgm: OK\n");
  }
}

// A terminal named as a file is read once, in each way: none of its bytes
// is taken by a read made before it is known to be a terminal.
TEST(ReadWays, TerminalReadOnce) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  int const master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string const terminal = ::ptsname(master);
  // Held open, so that the line written stays until a reader takes it.
  int const held = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0) << std::strerror(errno);
  std::vector<const char*> const ways = ways_here(dir, {"plain", "threads", "uring", ""});
  std::string const line = "P2 1 1 255 7\n";
  for (const char* way : ways) {
    SCOPED_TRACE(std::string("PNMVAL_READ=") + way);
    ASSERT_EQ(::tcflush(held, TCIFLUSH), 0);
    ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    RunResult const r = run_way(dir.path(), way, {terminal, "valid.pgm"});
    EXPECT_TRUE(r.exited && r.status == 0) << describe(r) << r.err;
    EXPECT_EQ(r.out, terminal + ": OK\nvalid.pgm: OK\n");
  }
  ::close(held);
  ::close(master);
}

// At -j 1, on a terminal, each file's record is written as its check ends:
// the records of the files before a FIFO that no one writes yet are on the
// terminal while pnmval waits in the FIFO, though one claim holds them all.
TEST(ReadWays, RecordsAsEachFileIsDecided) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::string const fifo = dir.path() + "/later.pgm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<const char*> const ways = ways_here(dir, {"plain", "threads", "uring", ""});
  for (const char* way : ways) {
    SCOPED_TRACE(std::string("PNMVAL_READ=") + way);
    int const master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string const terminal = ::ptsname(master);
    std::vector<std::string> argv = {"/usr/bin/env", std::string("PNMVAL_READ=") + way, PNMVAL_BATCH_PATH, "-j", "1"};
    for (int i = 0; i < 10; ++i) {
      argv.emplace_back(i == 4 ? "later.pgm" : "valid.pgm");
    }
    std::vector<char*> pointers;
    for (std::string& word : argv) {
      pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int const out = ::open(terminal.c_str(), O_WRONLY | O_NOCTTY);
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::chdir(dir.path().c_str()) != 0) {
        ::_exit(127);
      }
      ::execv(pointers[0], pointers.data());
      ::_exit(127);
    }
    // What the terminal shows, until `want` records are on it or 30 s have
    // passed.
    std::string shown;
    auto const read_until = [&](std::size_t want) {
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      auto const records = [&] {
        std::size_t count = 0;
        for (std::size_t at = shown.find("valid.pgm: OK"); at != std::string::npos;
             at = shown.find("valid.pgm: OK", at + 1)) {
          ++count;
        }
        return count;
      };
      while (records() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 100) == 1) {
          char bytes[4096];
          ssize_t const got = ::read(master, bytes, sizeof bytes);
          if (got <= 0) {
            break;
          }
          shown.append(bytes, static_cast<std::size_t>(got));
        }
      }
      return records();
    };
    EXPECT_EQ(read_until(4), 4U) << shown;
    EXPECT_EQ(shown.find("later.pgm"), std::string::npos) << shown;
    // The FIFO's writer: pnmval holds it open for reading.
    int const writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "P2 1 1 255 7\n", 13), 13);
    ::close(writer);
    EXPECT_EQ(read_until(9), 9U) << shown;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(shown.find("later.pgm: OK"), std::string::npos) << shown;
    ::close(master);
  }
}

// A descriptor pnmval was given is reached by its name, /dev/fd/3, in each
// way, though no worker's descriptor table holds a copy of it.
TEST(ReadWays, InheritedDescriptorByName) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::string const fifo = dir.path() + "/inherited";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<const char*> const ways = ways_here(dir, {"plain", "threads", "uring", ""});
  std::string const image = "P5 2 1 255 \x01\x02";
  std::vector<std::string> const given = {"/bin/sh", "-c", "exec 3<\"$0\" && exec \"$@\"", fifo};
  for (const char* way : ways) {
    SCOPED_TRACE(std::string("PNMVAL_READ=") + way);
    // Read and write: neither open waits for the other side.
    int const pipe = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(pipe, 0);
    ASSERT_EQ(::write(pipe, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    RunResult const r = run_way(dir.path(), way, {"-j", "4", "valid.pgm", "/dev/fd/3", "valid.pgm"}, given);
    ::close(pipe);
    EXPECT_TRUE(r.exited && r.status == 0) << describe(r) << r.err;
    EXPECT_EQ(r.out, "valid.pgm: OK\n/dev/fd/3: OK\nvalid.pgm: OK\n");
  }
}

// A file of 100 MB (sparse: its raster is zeros; 10 MB under the
// sanitizers) and the same short of one
// byte, each read to its end in each way.
TEST(ReadWays, HundredMegabytes) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::size_t const samples = PNMVAL_BIG_FILE_SAMPLES;
  std::string const header = "P5\n" + std::to_string(samples / 10000) + " 10000\n255\n";
  for (const auto& [name, size] :
       {std::pair{"whole.pgm", header.size() + samples}, std::pair{"short.pgm", header.size() + samples - 1}}) {
    dir.write(name, header);
    ASSERT_EQ(::truncate((dir.path() + "/" + name).c_str(), static_cast<off_t>(size)), 0);
  }
  std::vector<const char*> const ways = ways_here(dir, {"plain", "threads", "uring", ""});
  std::string const want = "whole.pgm: OK\nshort.pgm: Incorrect number of values: expected " + std::to_string(samples) +
                           ", actual " + std::to_string(samples - 1) + "\n";
  for (const char* way : ways) {
    SCOPED_TRACE(std::string("PNMVAL_READ=") + way);
    RunResult const r = run_way(dir.path(), way, {"-j", "2", "whole.pgm", "short.pgm"});
    EXPECT_TRUE(r.exited && r.status == 1) << describe(r) << r.err;
    EXPECT_EQ(r.out, want);
  }
}

// A file that shrinks and one that grows while pnmval is at them, in each
// way, at -j 1 and -j 4: the records are those of the bytes there are when
// the files are read, with no signal and the same in every way. FIFOs come
// first among the names, one for each checking thread, each held open by the
// test with nothing written: once pnmval has opened them all, every thread
// waits in one, and the files are changed then, at a known point: in the
// io_uring way at -j 1 they were opened and read in the same round as the
// FIFO, and are read on after it; in the other ways, and at -j 4, they are
// opened after the change. The shrunk file keeps more than any first read
// takes.
TEST(ReadWays, FileShrinksOrGrowsWhileRead) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::vector<const char*> const ways = ways_here(dir, {"plain", "threads", "uring", ""});
  std::string const header = "P5\n2048 1024\n255\n";
  std::size_t const samples = std::size_t{2048} * 1024;
  std::size_t const kept = std::size_t{1024} * 1024 + 3;
  std::size_t const at_first = 20000;  // more than the first read through io_uring and the byte after it
  static_assert(at_first > first + 1);
  for (const char* jobs : {"1", "4"}) {
    std::size_t const gates = std::string_view(jobs) == "1" ? 1 : 4;
    std::vector<std::string> arguments = {"-j", jobs};
    std::string want;
    for (std::size_t i = 0; i < gates; ++i) {
      std::string const gate = "gate" + std::to_string(i) + ".pgm";
      ::unlink((dir.path() + "/" + gate).c_str());
      ASSERT_EQ(::mkfifo((dir.path() + "/" + gate).c_str(), 0600), 0);
      arguments.push_back(gate);
      want += gate + ": OK\n";
    }
    for (const char* name : {"shrinks.pgm", "grows.pgm", "valid.pgm", "valid.pgm", "valid.pgm", "valid.pgm"}) {
      arguments.emplace_back(name);
    }
    want += "shrinks.pgm: Incorrect number of values: expected " + std::to_string(samples) + ", actual " +
            std::to_string(kept - header.size()) + "\ngrows.pgm: OK\n";
    for (int i = 0; i < 4; ++i) {
      want += "valid.pgm: OK\n";
    }
    for (const char* way : ways) {
      SCOPED_TRACE(std::string("PNMVAL_READ=") + way + " -j " + jobs);
      dir.write("shrinks.pgm", header + std::string(samples, '\x21'));
      dir.write("grows.pgm", header + std::string(at_first, '\x22'));
      std::string const out_path = dir.path() + "/out.txt";
      std::vector<std::string> argv = {"/usr/bin/env", std::string("PNMVAL_READ=") + way, PNMVAL_BATCH_PATH};
      if (*way == '\0') {
        argv = {"/usr/bin/env", "-u", "PNMVAL_READ", PNMVAL_BATCH_PATH};
      }
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      std::vector<char*> pointers;
      for (std::string& word : argv) {
        pointers.push_back(word.data());
      }
      pointers.push_back(nullptr);
      pid_t const child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int const out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::chdir(dir.path().c_str()) != 0) {
          ::_exit(127);
        }
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
      }
      // Each FIFO's writer, opened once pnmval has it open for reading
      // (until then the open fails with ENXIO), or a 30 s deadline.
      std::vector<int> writers;
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (std::size_t i = 0; i < gates; ++i) {
        std::string const gate = dir.path() + "/gate" + std::to_string(i) + ".pgm";
        int writer = -1;
        while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
          writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (writer < 0) {
            ::poll(nullptr, 0, 1);
          }
        }
        EXPECT_GE(writer, 0) << "pnmval never opened " << gate;
        writers.push_back(writer);
      }
      ASSERT_EQ(::truncate((dir.path() + "/shrinks.pgm").c_str(), static_cast<off_t>(kept)), 0);
      {
        int const grows = ::open((dir.path() + "/grows.pgm").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(grows, 0);
        std::string const rest(samples - at_first, '\x22');
        ASSERT_EQ(::write(grows, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        ::close(grows);
      }
      for (int writer : writers) {
        if (writer >= 0) {
          EXPECT_EQ(::write(writer, "P2 1 1 255 7\n", 13), 13);
          ::close(writer);
        }
      }
      if (std::find(writers.begin(), writers.end(), -1) != writers.end()) {
        ::kill(child, SIGKILL);  // a thread waits in a FIFO's open for good
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
      std::ifstream const out(out_path, std::ios::binary);
      std::ostringstream shown;
      shown << out.rdbuf();
      EXPECT_EQ(shown.str(), want);
    }
  }
}

// Under a seccomp filter that refuses io_uring_setup, as a container's may,
// pnmval reads in another way with the same records; asked for io_uring
// alone, it says why it cannot have it.
TEST(ReadWays, IoUringRefused) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  std::vector<std::string> arguments = {"-j", "3"};
  std::vector<std::string> const all = names(dir);
  arguments.insert(arguments.end(), all.begin(), all.end());
  RunResult const plain = run_way(dir.path(), "plain", arguments);
  ASSERT_TRUE(plain.exited && plain.status == 1) << describe(plain);
  for (int const error : {EPERM, ENOSYS}) {
    SCOPED_TRACE(error);
    std::vector<std::string> const without = {PNMVAL_WITHOUT_IO_URING_PATH, std::to_string(error)};
    RunResult const chosen = run_way(dir.path(), "", arguments, without);
    EXPECT_TRUE(chosen.exited && chosen.status == 1) << describe(chosen) << chosen.err;
    EXPECT_EQ(chosen.out, plain.out);
    EXPECT_EQ(chosen.err, "");
    RunResult const forced = run_way(dir.path(), "uring", {"valid.pgm"}, without);
    EXPECT_TRUE(forced.exited && forced.status == 2) << describe(forced);
    EXPECT_EQ(forced.out, "");
    EXPECT_EQ(forced.err.rfind("pnmval: PNMVAL_READ=uring: io_uring cannot be used: ", 0), 0U) << forced.err;
  }
}

TEST(ReadWays, UnknownWayIsAUsageError) {
  TempDir const dir("batch-reading");
  make_fixtures(dir);
  RunResult const r = run_way(dir.path(), "mmap", {"valid.pgm"});
  EXPECT_TRUE(r.exited && r.status == 2) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pnmval: PNMVAL_READ must be uring, threads or plain, not 'mmap'\n");
}

}  // namespace
