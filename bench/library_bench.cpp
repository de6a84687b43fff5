// Times libpnmval's entries on the bench's inputs, in one process: the
// memory entry on a file's bytes loaded once into memory, the path entry on
// the same file in the page cache, and memchr for an absent byte over the
// same bytes; and, on sets of small images, the memory entry against the
// path entry per image.
//
//   library_bench [--runs N] [--judge] [--large LABEL=FILE]... [--small LABEL=FOLDER]...
//
// Every check uses the standard rules, and every input must be valid. Each
// figure is the median of N rounds (default 7) in which the compared calls
// alternate, after one unmeasured round. A plain file (P1, P2, P3), large or
// small, is measured once for each ASCII kernel this machine runs, forced
// with use_kernel (the entries run on this thread). Prints two tables:
//
// - large files: GB/s (10^9 bytes a second) of the memory entry, of the
//   path entry and of memchr; "mem/path", the memory entry's speed over the
//   path entry's (goal: no slower, judged as at least 0.95, for where both
//   do the same work, on the token path, the shared machine's noise alone
//   moves the ratio by a few percent either way); "path/mem", its inverse,
//   the path entry's speed over the memory entry's (goal: at least 0.85 on
//   plain P1, P2 and P3, judged with the kernel the machine selects and
//   with the AVX2 one: how much of the scan the read costs); "+RSS", how far the
//   peak resident set rose above the resident set while the memory entry
//   ran (a copy of the bytes would raise it by the file's size; the entry
//   copies nothing, so it stays at a few KiB of stack, or "-" where the
//   kernel cannot reset the peak); and "x memchr", the memory entry's speed
//   over memchr's (goal: at least 0.8 on plain P2 and P3, judged with the
//   kernel the machine selects and with the AVX2 one). Where every byte value occurs in a file
//   (random binary rasters), memchr runs instead over a buffer of zeros of
//   the same size, marked "*".
// - small images: microseconds per image of the memory entry (every image
//   of the set loaded first, each into a block of its own) and of the path
//   entry, and "path/mem", how many times faster the memory entry is (goal:
//   at least 5, for a plain set with the kernel the machine selects; the
//   forced kernels' rows are not judged).
//
// With --judge the goals are judged (column "met") and the status is 1 when
// one is missed; without it the column shows "-".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/bench_rounds.hpp"
#include "kernels/kernel.hpp"
#include "pnmval.h"

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

namespace {

int runs = 7;
bench::goals goals;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "library_bench: %s\n", what.c_str());
  std::exit(2);
}

using bench::median;
using bench::now;

// The whole file, read into a block of its size: page-aligned for a large
// file, from malloc for a small image.
struct loaded {
  unsigned char* bytes = nullptr;
  std::size_t size = 0;
};

loaded load(const std::string& path, bool aligned) {
  int const file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (file < 0 || fstat(file, &status) != 0) {
    die("cannot open " + path);
  }
  loaded data;
  data.size = static_cast<std::size_t>(status.st_size);
  std::size_t const room = data.size > 0 ? data.size : 1;
  data.bytes =
      static_cast<unsigned char*>(aligned ? std::aligned_alloc(4096, (room + 4095) / 4096 * 4096) : std::malloc(room));
  if (data.bytes == nullptr) {
    die("out of memory for " + path);
  }
  std::size_t done = 0;
  while (done < data.size) {
    ssize_t const got = ::read(file, data.bytes + done, data.size - done);
    if (got <= 0) {
      die("cannot read " + path);
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(file);
  return data;
}

void expect_valid(pnmval_error error, const pnmval_result& result, const std::string& what) {
  if (error != PNMVAL_OK) {
    die(what + " is not valid: " + result.message);
  }
}

// The kernels this machine runs, best first.
std::vector<const kernel*> kernels_here() {
  std::vector<const kernel*> kernels;
  for (const kernel* const each : every_kernel()) {
    if (each->runs_here()) {
      kernels.push_back(each);
    }
  }
  return kernels;
}

bool is_plain(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '3';
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM), or -1.
long status_kib(const char* field) {
  std::FILE* const status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) {
    return -1;
  }
  char line[256];
  long kib = -1;
  std::size_t const length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kib = std::strtol(line + length + 1, nullptr, 10);
    }
  }
  std::fclose(status);
  return kib;
}

// Sets the peak resident set back to the resident set (Linux's clear_refs).
bool reset_peak() {
  int const file = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (file < 0) {
    return false;
  }
  bool const done = ::write(file, "5", 1) == 1;
  ::close(file);
  return done;
}

// Zeros, for memchr where every byte value occurs in a file: written, so
// that they are pages of their own and not the kernel's one zero page.
std::vector<unsigned char> zeros;

void large_rows(const std::string& label, const std::string& path) {
  loaded const data = load(path, true);
  // A byte value that the file lacks, if any.
  std::vector<std::uint64_t> counts(256, 0);
  for (std::size_t i = 0; i < data.size; ++i) {
    ++counts[data.bytes[i]];
  }
  int absent = -1;
  for (int value = 255; value >= 0 && absent < 0; --value) {
    if (counts[static_cast<std::size_t>(value)] == 0) {
      absent = value;
    }
  }
  const unsigned char* scanned = data.bytes;
  if (absent < 0) {
    if (zeros.size() < data.size) {
      zeros.assign(data.size, 0);
    }
    scanned = zeros.data();
    absent = 1;
  }

  std::vector<const kernel*> kernels{&kernel_in_use()};
  bool const plain = is_plain(data.bytes, data.size);
  if (plain) {
    kernels = kernels_here();
  }
  for (const kernel* const each : kernels) {
    use_kernel(*each);
    pnmval_result result;
    expect_valid(pnmval_check_memory(data.bytes, data.size, PNMVAL_RULES_STANDARD, &result), result, path);
    expect_valid(pnmval_check_path(path.c_str(), PNMVAL_RULES_STANDARD, &result), result, path);
    std::vector<double> memory;
    std::vector<double> by_path;
    std::vector<double> scan;
    long rise = -1;
    for (int round = 0; round < runs; ++round) {
      long const before = status_kib("VmRSS");
      bool const reset = reset_peak();
      double const start = now();
      pnmval_error const error = pnmval_check_memory(data.bytes, data.size, PNMVAL_RULES_STANDARD, &result);
      double const middle = now();
      long const peak = status_kib("VmHWM");
      expect_valid(error, result, path);
      if (reset && before >= 0 && peak >= 0) {
        rise = std::max(rise, peak - before);
      }
      double const path_start = now();
      pnmval_error const path_error = pnmval_check_path(path.c_str(), PNMVAL_RULES_STANDARD, &result);
      double const path_end = now();
      expect_valid(path_error, result, path);
      double const scan_start = now();
      const void* const found = std::memchr(scanned, absent, data.size);
      double const scan_end = now();
      if (found != nullptr) {
        die("memchr found the absent byte in " + path);
      }
      memory.push_back(middle - start);
      by_path.push_back(path_end - path_start);
      scan.push_back(scan_end - scan_start);
    }
    double const size = static_cast<double>(data.size);
    double const memory_rate = size / median(memory) / 1e9;
    double const path_rate = size / median(by_path) / 1e9;
    double const scan_rate = size / median(scan) / 1e9;
    double const ratio = memory_rate / path_rate;
    char rise_text[32] = "-";
    if (rise >= 0) {
      std::snprintf(rise_text, sizeof rise_text, "%ld", rise);
    }
    // The memory entry against memchr: judged on plain P2 and P3 with the
    // kernel the machine selects, and with the AVX2 one where it selects
    // another.
    double const memchr_ratio = memory_rate / scan_rate;
    bool const memchr_judged =
        (label == "P2" || label == "P3") && (each == &best_kernel() || std::strcmp(each->name, "avx2") == 0);
    const char* const ratio_met = goals.verdict(ratio >= 0.95);
    // The path entry against the memory entry: judged on plain P1, P2 and
    // P3 with the kernel the machine selects and with the AVX2 one.
    double const path_ratio = path_rate / memory_rate;
    bool const path_judged = (label == "P1" || label == "P2" || label == "P3") &&
                             (each == &best_kernel() || std::strcmp(each->name, "avx2") == 0);
    // Shown for plain files: a binary raster's memory entry may skip its
    // samples (a max value that every sample meets).
    char memchr_text[32] = "-";
    if (plain) {
      std::snprintf(memchr_text, sizeof memchr_text, "%.2f", memchr_ratio);
    }
    std::printf("%-16s %8.1f %-10s %9.2f %9.2f %9.2f%s %8.2f %8s %-7s %4s %8.2f %-7s %4s %8s %-7s %4s\n", label.c_str(),
                size / 1048576.0, plain ? each->name : "-", memory_rate, path_rate, scan_rate,
                scanned == data.bytes ? " " : "*", ratio, rise_text, ">= 0.95", ratio_met, path_ratio,
                path_judged ? ">= 0.85" : "-", path_judged ? goals.verdict(path_ratio >= 0.85) : "-", memchr_text,
                memchr_judged ? ">= 0.8" : "-", memchr_judged ? goals.verdict(memchr_ratio >= 0.8) : "-");
  }
  use_kernel(best_kernel());
  std::free(data.bytes);
}

void small_rows(const std::string& label, const std::string& folder) {
  std::vector<std::string> paths;
  DIR* const directory = opendir(folder.c_str());
  if (directory == nullptr) {
    die("cannot open the folder " + folder);
  }
  while (dirent* const entry = readdir(directory)) {
    if (entry->d_name[0] != '.') {
      paths.push_back(folder + "/" + entry->d_name);
    }
  }
  closedir(directory);
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) {
    die("no images in " + folder);
  }
  std::vector<loaded> images;
  std::size_t total = 0;
  for (std::string const& path : paths) {
    images.push_back(load(path, false));
    total += images.back().size;
  }

  std::vector<const kernel*> kernels{&kernel_in_use()};
  bool const plain = is_plain(images[0].bytes, images[0].size);
  if (plain) {
    kernels = kernels_here();
  }
  double const count = static_cast<double>(images.size());
  for (const kernel* const each : kernels) {
    use_kernel(*each);
    pnmval_result result;
    std::vector<double> memory;
    std::vector<double> by_path;
    for (int round = -1; round < runs; ++round) {
      double const start = now();
      for (loaded const& image : images) {
        if (pnmval_check_memory(image.bytes, image.size, PNMVAL_RULES_STANDARD, &result) != PNMVAL_OK) {
          die(label + ": an image is not valid: " + result.message);
        }
      }
      double const middle = now();
      for (std::string const& path : paths) {
        if (pnmval_check_path(path.c_str(), PNMVAL_RULES_STANDARD, &result) != PNMVAL_OK) {
          die(path + " is not valid: " + result.message);
        }
      }
      double const end = now();
      if (round >= 0) {
        memory.push_back((middle - start) / count);
        by_path.push_back((end - middle) / count);
      }
    }
    double const memory_time = median(memory);
    double const path_time = median(by_path);
    double const ratio = path_time / memory_time;
    // The forced kernels' rows are shown, not judged: in a plain image of
    // several KB the check itself can outweigh an open, a read and a close.
    bool const judged = !plain || each == &best_kernel();
    std::printf("%-16s %6zu %9.0f %-10s %10.3f %10.3f %9.1f %-6s %4s\n", label.c_str(), images.size(),
                static_cast<double>(total) / count, plain ? each->name : "-", memory_time * 1e6, path_time * 1e6, ratio,
                judged ? ">= 5" : "-", judged ? goals.verdict(ratio >= 5.0) : "-");
  }
  use_kernel(best_kernel());
  for (loaded const& image : images) {
    std::free(image.bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> large;
  std::vector<std::pair<std::string, std::string>> small;
  for (int i = 1; i < argc; ++i) {
    std::string const option = argv[i];
    if (option == "--judge") {
      goals.judge = true;
      continue;
    }
    if (i + 1 == argc) {
      die("usage: library_bench [--runs N] [--judge] [--large LABEL=FILE]... [--small LABEL=FOLDER]...");
    }
    std::string const value = argv[++i];
    if (option == "--runs") {
      runs = std::atoi(value.c_str());
      if (runs < 1) {
        die("--runs wants a count of at least 1");
      }
      continue;
    }
    std::size_t const equals = value.find('=');
    if (equals == std::string::npos || (option != "--large" && option != "--small")) {
      die("unknown option " + option + " " + value);
    }
    (option == "--large" ? large : small).emplace_back(value.substr(0, equals), value.substr(equals + 1));
  }
  if (!large.empty()) {
    std::printf("%-16s %8s %-10s %9s %9s %9s  %8s %8s %-7s %4s %8s %-7s %4s %8s %-7s %4s\n", "file", "MiB", "kernel",
                "memory", "path", "memchr", "mem/path", "+RSS KiB", "goal", "met", "path/mem", "goal", "met",
                "x memchr", "goal", "met");
    for (auto const& [label, path] : large) {
      large_rows(label, path);
    }
    std::printf(
        "(GB/s, 10^9 bytes a second; * memchr over zeros of the same size: every byte value occurs in the file;\n"
        " mem/path: the memory entry's speed over the path entry's, judged at 0.95 for a shared machine's noise;\n"
        " path/mem: the path entry's speed over the memory entry's, judged on P1, P2 and P3 with the kernel the\n"
        " machine selects and with the AVX2 one;\n"
        " x memchr: the memory entry's speed over memchr's, judged on P2 and P3 with the kernel the machine selects\n"
        " and with the AVX2 one)\n");
  }
  if (!small.empty()) {
    if (!large.empty()) {
      std::printf("\n");
    }
    std::printf("%-16s %6s %9s %-10s %10s %10s %9s %-6s %4s\n", "small images", "count", "bytes", "kernel", "memory us",
                "path us", "path/mem", "goal", "met");
    for (auto const& [label, folder] : small) {
      small_rows(label, folder);
    }
    std::printf("(microseconds per image, each set checked whole in a round; bytes: the mean size of an image)\n");
  }
  return goals.missed ? 1 : 0;
}
