// pnmval's command line: the options, --help, and the messages of a usage
// error, which end the run with status 2.
#pragma once

#include <string>

#include "engine/engine.hpp"
#include "pnmval.h"

namespace batch {

inline constexpr int usage_status = 2;
using engine::max_threads;

extern const char* const program_name;

enum class Format { text, json };

struct Options {
  bool quiet = false;
  bool null_ends = false;   // -0: records end with NUL, not a line feed
  bool recursive = false;   // -r: directories are walked
  bool all_images = false;  // --all-images: every image of each file, a record each
  unsigned jobs = 0;        // 0: the CPUs available
  pnmval_rules rules = PNMVAL_RULES_STANDARD;
  Format format = Format::text;
  const char* files0_from = nullptr;
  // The file names on the command line: argv[first_name] to argv[argc - 1].
  int first_name = 0;
};

// Parses the command line; --help and --version write and exit, a usage
// error writes one line and exits with usage_status.
Options parse_options(int argc, char** argv);

// The number of processors the process may run on.
unsigned available_cpus();

// "pnmval: TEXT (try 'pnmval --help')" on standard error, then exit 2.
[[noreturn]] void usage_error(const std::string& text);
// "pnmval: TEXT" on standard error, then exit 2.
[[noreturn]] void fatal(const std::string& text);

}  // namespace batch
