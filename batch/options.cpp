/*
 * Turns the command line into an Options value: parse_options loops over getopt_long, and helpers
 * convert the texts of --jobs, --rules and --format. A bad value, an unknown option or a wrong set
 * of operands leaves through usage_error, so parse_options returns only when there is a run to
 * start. fatal ends the run with the same status for failures that --help would not explain.
 * getopt_long keeps its place in the globals optind, optarg and optopt, which the messages read
 * too, so parsing has to happen on one thread.
 */
#include "batch/options.hpp"

#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace batch {

// A const at namespace scope is local to its file by default; the extern declaration in
// options.hpp gives this one external linkage, so names.cpp can print it.
const char* const program_name = "pnmval";

void usage_error(const std::string& text) {
  std::fprintf(stderr, "%s: %s (try '%s --help')\n", program_name, text.c_str(), program_name);
  std::exit(usage_status);
}

void fatal(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_name, text.c_str());
  std::exit(usage_status);
}

namespace {

// The arguments fill the %s in order: the program name in both usage lines, then the three rule
// names, asked of the library so that the text shows the names it uses. A literal percent sign
// added here must be doubled.
void print_help() {
  std::printf(
      "Usage: %s [OPTION]... FILE...\n"
      "  or:  %s [OPTION]... --files0-from=F\n"
      "Check each PBM, PGM or PPM FILE and write one record for it, in the order given:\n"
      "'FILE: OK' when it is valid, 'FILE: ' and the reason when it is not.\n"
      "FILE - is standard input, read as a stream up to the end of its raster.\n"
      "\n"
      "  -q, --quiet          write records only for the files that are not valid\n"
      "  -j, --jobs=N         check N files at a time (default: the CPUs available)\n"
      "  -r, --recursive      walk each directory named: check every regular file in it\n"
      "                         ending in .pbm, .pgm, .ppm or .pnm (any case), in\n"
      "                         sorted order, following no symbolic link below it\n"
      "      --all-images     check every image of each file, one after the other, and\n"
      "                         write a record for each, its index after the name\n"
      "                         from 0: 'FILE[0]: OK'; a file is valid when all are\n"
      "      --rules=R        %s (the default), %s (sizes and max value\n"
      "                         may be 0) or %s (lines of up to 100 bytes)\n"
      "      --format=F       text (the default) or json (JSON Lines: one object a file\n"
      "                         with its header fields; see pnmval(1))\n"
      "      --files0-from=F  read the names from F, each ended by a NUL byte;\n"
      "                         F - reads them from standard input\n"
      "  -0, --null           end each record with a NUL byte, not a line feed\n"
      "      --help           display this help and exit\n"
      "      --version        output version information and exit\n"
      "\n"
      "In text, a line whose name holds a backslash or a control byte, or whose\n"
      "message quotes a control byte, is escaped as sha256sum escapes a name: it\n"
      "starts with a backslash, and \\\\, \\n, \\r, \\t and \\xHH stand for those bytes\n"
      "(not with -0, where names are written as they are).\n"
      "\n"
      "Exit status: 0 when every file is valid, 1 when one is not or cannot be read,\n"
      "2 for a usage error. See pnmval(1).\n",
      program_name, program_name, pnmval_rules_name(PNMVAL_RULES_STANDARD), pnmval_rules_name(PNMVAL_RULES_ACCEPT_ZERO),
      pnmval_rules_name(PNMVAL_RULES_LONG_LINES));
}

// Exits with status 0 once what standard output holds is written, or with
// the status and message of a failed write of the records.
[[noreturn]] void exit_after_writing() {
  // Standard output may be buffered, so a full disk can show up only at this flush; ferror also
  // catches a write that failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fatal(std::string("write error: ") + std::strerror(errno));
  }
  std::exit(0);
}

// from_chars skips no blanks and takes no sign for an unsigned value, so " 4", "+4" and "-1" are
// refused, and "4x" is refused because the parse stops before the end.
unsigned parse_jobs(const char* text) {
  std::string_view const digits = text;
  unsigned long value = 0;
  auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  bool const whole = !digits.empty() && end == digits.data() + digits.size();
  // On overflow from_chars still steps over all the digits but leaves value at 0, so this test
  // must come before the one that refuses 0.
  if (whole && error == std::errc::result_out_of_range) {
    return max_threads;  // digits beyond any number: over the limit too
  }
  if (!whole || error != std::errc() || value == 0) {
    usage_error("invalid number of jobs: '" + std::string(digits) + "'");
  }
  // Compared before the cast: where long has 64 bits, 4294967297 would otherwise narrow to 1.
  return value > max_threads ? max_threads : static_cast<unsigned>(value);
}

pnmval_rules parse_rules(const char* text) {
  pnmval_rules rules = PNMVAL_RULES_STANDARD;
  if (pnmval_rules_from_name(text, &rules) == 0) {
    // "A, B or C": the names the library gives its rules, asked of it
    // from number 0 up to the first it does not know.
    std::string known;
    for (int number = 0;; ++number) {
      std::string_view const name = pnmval_rules_name(static_cast<pnmval_rules>(number));
      if (name == "unknown") {
        break;
      }
      // Looks one number ahead to choose the separator: with three names, number 1 is preceded by
      // ", " since 2 is known, and number 2 by " or " since 3 is not.
      bool const last = std::string_view(pnmval_rules_name(static_cast<pnmval_rules>(number + 1))) == "unknown";
      if (!known.empty()) {
        known.append(last ? " or " : ", ");
      }
      known.append(name);
    }
    std::string message = "invalid rules: '";
    message.append(text).append("' (").append(known).append(")");
    usage_error(message);
  }
  return rules;
}

Format parse_format(const char* text) {
  if (std::strcmp(text, "text") == 0) {
    return Format::text;
  }
  if (std::strcmp(text, "json") == 0) {
    return Format::json;
  }
  std::string message = "invalid format: '";
  message.append(text).append("' (text or json)");
  usage_error(message);
}

// The option that getopt_long stopped at, for its message: a long option
// without its "=VALUE", or a short option's letter.
// getopt_long has just stepped over it: it stands before optind.
std::string option_shown(const char* stepped_over) {
  std::string_view const argument = stepped_over;
  if (argument.starts_with("--")) {
    // Without a '=', find gives npos and substr keeps the whole argument; "--quiet=yes" is shown
    // as "--quiet".
    return std::string(argument.substr(0, argument.find('=')));
  }
  // The letter comes from optopt, not from the argument, because letters can be joined: "-qj"
  // without a number is shown as "-j".
  std::string shown = "-";
  shown += static_cast<char>(optopt);
  return shown;
}

}  // namespace

unsigned available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the processors this process may use: 2 when it is bound to 2 of
  // 16. The online count below is the fallback when the mask cannot be read.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int const count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<unsigned>(count);
    }
  }
  long const online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

Options parse_options(int argc, char** argv) {
  // Numbered from 256, above every character code, so an option with no short letter cannot
  // collide with one that has it.
  enum { files0_from_option = 256, all_images_option, rules_option, format_option, help_option, version_option };
  static const option long_options[] = {
      {"quiet", no_argument, nullptr, 'q'},
      {"jobs", required_argument, nullptr, 'j'},
      {"recursive", no_argument, nullptr, 'r'},
      {"all-images", no_argument, nullptr, all_images_option},
      {"rules", required_argument, nullptr, rules_option},
      {"format", required_argument, nullptr, format_option},
      {"files0-from", required_argument, nullptr, files0_from_option},
      {"null", no_argument, nullptr, '0'},
      {"help", no_argument, nullptr, help_option},
      {"version", no_argument, nullptr, version_option},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  opterr = 0;  // the messages are written here, on one line
  for (;;) {
    // The leading ':' makes a missing argument return ':' instead of '?'. GNU getopt_long also
    // moves operands behind the options as it goes, so "a.pgm -q" works like "-q a.pgm" unless
    // POSIXLY_CORRECT is set.
    int const option = getopt_long(argc, argv, ":qj:r0", long_options, nullptr);
    if (option == -1) {
      break;
    }
    switch (option) {
      case 'q':
        options.quiet = true;
        break;
      case 'j':
        options.jobs = parse_jobs(optarg);
        break;
      case 'r':
        options.recursive = true;
        break;
      case '0':
        options.null_ends = true;
        break;
      case all_images_option:
        options.all_images = true;
        break;
      case rules_option:
        options.rules = parse_rules(optarg);
        break;
      case format_option:
        options.format = parse_format(optarg);
        break;
      case files0_from_option:
        // Points into argv, which outlives the run, so nothing is copied.
        options.files0_from = optarg;
        break;
      case help_option:
        // Acts as soon as it is reached: options after --help are not looked at, while an error
        // before it has already ended the run.
        print_help();
        exit_after_writing();
      case version_option:
        std::printf("pnmval %s\n", PNMVAL_VERSION_STRING);
        exit_after_writing();
      case ':':  // an option without its argument
        usage_error("option '" + option_shown(argv[optind - 1]) + "' requires an argument");
      default: {
        std::string const shown = option_shown(argv[optind - 1]);
        if (shown.starts_with("--")) {
          // glibc sets optopt to the option's value when a known long option is given an argument
          // it does not take ('q' for "--quiet=yes"), and to 0 when the name is not recognized.
          usage_error(optopt != 0 ? "option '" + shown + "' doesn't allow an argument"
                                  : "unrecognized option '" + shown + "'");
        }
        usage_error("invalid option -- '" + std::string(1, static_cast<char>(optopt)) + "'");
      }
    }
  }
  options.first_name = optind;
  // Names come from exactly one source. Without a list at least one operand is required, so argc -
  // first_name, which main uses as the known total, is at least 1.
  if (options.files0_from != nullptr) {
    if (optind < argc) {
      usage_error("extra operand '" + std::string(argv[optind]) +
                  "': file operands cannot be combined with --files0-from");
    }
  } else if (optind == argc) {
    usage_error("missing file operand");
  }
  return options;
}

}  // namespace batch
