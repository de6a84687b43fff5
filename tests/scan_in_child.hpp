// Runs the scanner on in-memory bytes in a child process, so that every case
// starts with fresh counters (a new process starts them at 0) and a
// failure that ends the run ends only the child.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

struct ScanResult {
  // One entry per next_token call, separated by spaces: "[token]@line" when
  // it returned true, "-@line" when false; bytes outside printable ASCII as
  // \xNN. With `peek`, a last entry "^N" gives the next raw byte (or -1).
  std::string transcript;
  int status = -1;  // child's exit status; 1 when the scanner ended the run
};

ScanResult scan_in_child(std::string_view input, int calls, bool peek = false);

// A row of the scanner tables: `calls` calls on `input` give `transcript`,
// and the child ends with `status`.
struct Scan {
  std::string_view name;
  std::string input;
  int calls;
  std::string transcript;
  int status = 0;
  bool peek = false;
};

inline void PrintTo(const Scan& scan, std::ostream* os) { *os << scan.name; }

inline std::string chars(std::size_t count, char c = 'a') { return std::string(count, c); }

// Runs the row and checks its transcript and status.
void expect_scan(const Scan& scan);
