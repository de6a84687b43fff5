// pnmval: checks many Netpbm images in one process, on several threads, and
// writes one line for each, in the order the files were named.
//
//   pnmval [OPTION]... FILE...
//   find . -name '*.pgm' -print0 | pnmval -q --files0-from=-
//
// Each file is checked with the standard rules by libpnmval's path entry
// (include/pnmval.h); a line says "NAME: OK" or "NAME: " and the message
// that pnmval05 writes for that file, without its line feed. Status 0 when
// every file is valid, 1 when one is not, 2 for a usage error or when the
// names or the output cannot be read or written.
//
// The names go through a ring of `window` slots: the main thread reads a name
// into the next free slot, the workers take slots in order and fill in the
// verdict, and the main thread writes the verdicts of the oldest slots as
// soon as they are done, which frees those slots. Memory stays bounded
// however many names there are, and a slow file holds back only the output,
// never the other threads, until the window is full.
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pnmval.h"

namespace {

constexpr int usage_status = 2;
// More threads than this are never started: the checks share the disk and
// the kernel, and each thread holds a stack and a raster block.
constexpr unsigned max_threads = 1024;
// Names read ahead of the oldest one not yet written.
constexpr std::size_t window = 4096;
// The most names a worker takes at once, and the most the main thread hands
// over at once.
constexpr std::uint64_t max_claim = 16;
constexpr std::size_t max_fill = 64;

const char* program_name = "pnmval";

// Checks the file `name`: true when it is valid; otherwise false, with
// `message` the reason as pnmval05 words it, without its line feed.
bool check_named_file(const std::string& name, std::string& message) {
  pnmval_result result;
  if (pnmval_check_path(name.c_str(), PNMVAL_RULES_STANDARD, &result) == PNMVAL_OK) {
    message.clear();
    return true;
  }
  if (result.error == PNMVAL_ERROR_OPEN) {
    // The whole name, however long: the result's message may be cut.
    message = "Cannot open file " + name;
  } else {
    message.assign(result.message, result.message_length);
  }
  return false;
}

[[noreturn]] void usage_error(const std::string& text) {
  std::fprintf(stderr, "%s: %s (try '%s --help')\n", program_name, text.c_str(), program_name);
  std::exit(usage_status);
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_name, text.c_str());
  std::exit(usage_status);
}

void print_help() {
  std::printf(
      "Usage: %s [OPTION]... FILE...\n"
      "  or:  %s [OPTION]... --files0-from=F\n"
      "Check each PBM, PGM or PPM FILE and write one line for it, in the order given:\n"
      "'FILE: OK' when it is valid, 'FILE: ' and the reason when it is not.\n"
      "\n"
      "  -q, --quiet          write lines only for the files that are not valid\n"
      "  -j, --jobs=N         check N files at a time (default: the CPUs available)\n"
      "      --files0-from=F  read the names from F, each ended by a NUL byte;\n"
      "                         F - reads them from standard input\n"
      "  -0, --null           end each line with a NUL byte, not a line feed\n"
      "      --help           display this help and exit\n"
      "      --version        output version information and exit\n"
      "\n"
      "Exit status: 0 when every file is valid, 1 when one is not or cannot be read,\n"
      "2 for a usage error. See pnmval(1).\n",
      program_name, program_name);
}

unsigned available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int const count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<unsigned>(count);
    }
  }
  long const online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

struct Options {
  bool quiet = false;
  bool null_ends = false;
  unsigned jobs = 0;  // 0: the CPUs available
  const char* files0_from = nullptr;
};

unsigned parse_jobs(const char* text) {
  std::string_view const digits = text;
  unsigned long value = 0;
  auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0) {
    usage_error("invalid number of jobs: '" + std::string(digits) + "'");
  }
  return value > max_threads ? max_threads : static_cast<unsigned>(value);
}

// The option that getopt_long stopped at, for its message: a long option
// without its "=VALUE", or a short option's letter.
// getopt_long has just stepped over it: it stands before optind.
std::string option_shown(const char* stepped_over) {
  std::string_view const argument = stepped_over;
  if (argument.starts_with("--")) {
    return std::string(argument.substr(0, argument.find('=')));
  }
  return "-" + std::string(1, static_cast<char>(optopt));
}

// Parses the options and leaves optind on the first file name.
Options parse_options(int argc, char** argv) {
  enum { files0_from_option = 256, help_option, version_option };
  static const option long_options[] = {
      {"quiet", no_argument, nullptr, 'q'},
      {"jobs", required_argument, nullptr, 'j'},
      {"files0-from", required_argument, nullptr, files0_from_option},
      {"null", no_argument, nullptr, '0'},
      {"help", no_argument, nullptr, help_option},
      {"version", no_argument, nullptr, version_option},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  opterr = 0;  // the messages are written here, on one line
  for (;;) {
    int const option = getopt_long(argc, argv, ":qj:0", long_options, nullptr);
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
      case '0':
        options.null_ends = true;
        break;
      case files0_from_option:
        options.files0_from = optarg;
        break;
      case help_option:
        print_help();
        std::exit(0);
      case version_option:
        std::printf("pnmval %s\n", PNMVAL_VERSION_STRING);
        std::exit(0);
      case ':':  // an option without its argument
        usage_error("option '" + option_shown(argv[optind - 1]) + "' requires an argument");
      default: {
        std::string const shown = option_shown(argv[optind - 1]);
        if (shown.starts_with("--")) {
          usage_error(optopt != 0 ? "option '" + shown + "' doesn't allow an argument"
                                  : "unrecognized option '" + shown + "'");
        }
        usage_error("invalid option -- '" + std::string(1, static_cast<char>(optopt)) + "'");
      }
    }
  }
  return options;
}

// Where the names come from: the command line, or a stream of NUL-ended
// names.
struct NameSource {
  char** next = nullptr;
  char** end = nullptr;
  std::FILE* stream = nullptr;
  const char* stream_name = nullptr;
  char* line = nullptr;
  std::size_t capacity = 0;
  bool failed = false;  // a read error ended the names

  // The next name into `name`; false when there are none left.
  bool read(std::string& name) {
    if (stream == nullptr) {
      if (next == end) {
        return false;
      }
      name = *next++;
      return true;
    }
    ssize_t const length = getdelim(&line, &capacity, '\0', stream);
    if (length < 0) {
      if (std::ferror(stream)) {
        // The names read so far are still checked and written.
        std::fprintf(stderr, "%s: read error on %s: %s\n", program_name, stream_name, std::strerror(errno));
        failed = true;
      }
      return false;
    }
    auto size = static_cast<std::size_t>(length);
    if (size > 0 && line[size - 1] == '\0') {
      --size;  // the last name may end without its NUL
    }
    name.assign(line, size);
    return true;
  }
};

struct Slot {
  std::string name;
  std::string message;  // the failure's message, its line feed removed
  bool valid = false;
  bool done = false;
};

// The state the threads share, under `mutex`. Slot i % window holds name i;
// names below `written` are written and their slots free, names from
// `written` to `claimed` are being checked or done, names from `claimed` to
// `filled` wait for a worker.
struct Batch {
  std::mutex mutex;
  std::condition_variable work_ready;   // a name was filled in, or the names ended
  std::condition_variable oldest_done;  // slot `written` is done
  std::vector<Slot> slots = std::vector<Slot>(window);
  std::uint64_t filled = 0;
  std::uint64_t claimed = 0;
  std::uint64_t written = 0;
  bool names_ended = false;
  unsigned threads = 1;  // workers
};

void work(Batch& batch) {
  std::unique_lock lock(batch.mutex);
  for (;;) {
    batch.work_ready.wait(lock, [&] { return batch.claimed < batch.filled || batch.names_ended; });
    if (batch.claimed == batch.filled) {
      return;
    }
    // A share of what waits, so that the threads take the lock less often
    // than once a file yet all have work.
    std::uint64_t const waiting = batch.filled - batch.claimed;
    std::uint64_t const share = waiting / (2U * batch.threads);
    std::uint64_t const count = share < 1 ? 1 : share > max_claim ? max_claim : share;
    std::uint64_t const first = batch.claimed;
    batch.claimed += count;
    lock.unlock();
    // These slots are this thread's alone until they are marked done.
    for (std::uint64_t index = first; index < first + count; ++index) {
      Slot& slot = batch.slots[index % window];
      slot.valid = check_named_file(slot.name, slot.message);
    }
    lock.lock();
    for (std::uint64_t index = first; index < first + count; ++index) {
      batch.slots[index % window].done = true;
    }
    if (first <= batch.written && batch.written < first + count) {
      batch.oldest_done.notify_one();
    }
  }
}

// The progress line on standard error, when it is a terminal: drawn once the
// run has lasted a second, redrawn four times a second, erased at the end.
// Lines written to standard output while it is shown go through `draw_lock`
// and erase it first, so that a terminal that shows both stays legible.
struct Progress {
  bool enabled = false;
  bool output_on_terminal = false;
  std::mutex draw_lock;
  bool shown = false;
  std::mutex state_lock;
  std::condition_variable stop_requested;
  bool stopping = false;
  // Counts, read under state_lock.
  std::uint64_t done = 0;
  std::uint64_t invalid = 0;
  std::uint64_t total = 0;  // 0 when the names come from a stream
  std::thread thread;

  void erase_locked() {
    if (shown) {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
      shown = false;
    }
  }

  void run() {
    using clock = std::chrono::steady_clock;
    auto const start = clock::now();
    std::unique_lock lock(state_lock);
    if (stop_requested.wait_until(lock, start + std::chrono::seconds(1), [&] { return stopping; })) {
      return;
    }
    do {
      double const seconds = std::chrono::duration<double>(clock::now() - start).count();
      std::string line = std::to_string(done);
      if (total != 0) {
        line += " of " + std::to_string(total);
      }
      line += " files, " + std::to_string(invalid) + " invalid, " +
              std::to_string(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) + " files/s";
      lock.unlock();
      {
        std::lock_guard const drawing(draw_lock);
        std::fprintf(stderr, "\r%s: %s\033[K", program_name, line.c_str());
        std::fflush(stderr);
        shown = true;
      }
      lock.lock();
    } while (!stop_requested.wait_for(lock, std::chrono::milliseconds(250), [&] { return stopping; }));
  }

  void start(std::uint64_t known_total) {
    enabled = isatty(STDERR_FILENO) == 1;
    if (!enabled) {
      return;
    }
    output_on_terminal = isatty(STDOUT_FILENO) == 1;
    total = known_total;
    thread = std::thread([this] { run(); });
  }

  void count(std::uint64_t more_done, std::uint64_t more_invalid) {
    if (enabled) {
      std::lock_guard const lock(state_lock);
      done += more_done;
      invalid += more_invalid;
    }
  }

  void stop() {
    if (!enabled) {
      return;
    }
    {
      std::lock_guard const lock(state_lock);
      stopping = true;
    }
    stop_requested.notify_one();
    thread.join();
    std::lock_guard const drawing(draw_lock);
    erase_locked();
  }
};

// Writes the verdicts of slots [from, to), which are done. Returns how many
// were invalid.
std::uint64_t write_verdicts(Batch& batch, std::uint64_t from, std::uint64_t to, const Options& options,
                             Progress& progress) {
  std::unique_lock<std::mutex> drawing;
  if (progress.enabled && progress.output_on_terminal) {
    drawing = std::unique_lock(progress.draw_lock);
    progress.erase_locked();
  }
  char const end = options.null_ends ? '\0' : '\n';
  std::uint64_t invalid = 0;
  for (std::uint64_t index = from; index < to; ++index) {
    const Slot& slot = batch.slots[index % window];
    if (!slot.valid) {
      ++invalid;
    } else if (options.quiet) {
      continue;
    }
    std::fwrite(slot.name.data(), 1, slot.name.size(), stdout);
    std::fputs(": ", stdout);
    if (slot.valid) {
      std::fputs("OK", stdout);
    } else {
      std::fwrite(slot.message.data(), 1, slot.message.size(), stdout);
    }
    std::putc(end, stdout);
  }
  if (drawing) {
    std::fflush(stdout);
  }
  return invalid;
}

// Writes every slot that is done from `written` on, oldest first. With
// `wait_for_one`, first waits until the oldest one is done.
std::uint64_t write_done(Batch& batch, bool wait_for_one, const Options& options, Progress& progress) {
  std::unique_lock lock(batch.mutex);
  if (wait_for_one) {
    batch.oldest_done.wait(lock, [&] { return batch.slots[batch.written % window].done; });
  }
  std::uint64_t const from = batch.written;
  std::uint64_t to = from;
  while (to < batch.filled && batch.slots[to % window].done) {
    ++to;
  }
  lock.unlock();
  // Slots from `from` to `to` are done and nobody else touches them until
  // `written` moves past them.
  std::uint64_t const invalid = write_verdicts(batch, from, to, options, progress);
  progress.count(to - from, invalid);
  lock.lock();
  for (std::uint64_t index = from; index < to; ++index) {
    Slot& slot = batch.slots[index % window];
    slot.done = false;
    slot.message.clear();
  }
  batch.written = to;
  return invalid;
}

}  // namespace

int main(int argc, char** argv) {
  Options const options = parse_options(argc, argv);
  NameSource names;
  std::uint64_t known_total = 0;
  if (options.files0_from != nullptr) {
    if (optind < argc) {
      usage_error("extra operand '" + std::string(argv[optind]) +
                  "': file operands cannot be combined with --files0-from");
    }
    names.stream_name = options.files0_from;
    if (std::strcmp(options.files0_from, "-") == 0) {
      names.stream = stdin;
    } else {
      names.stream = std::fopen(options.files0_from, "r");
      if (names.stream == nullptr) {
        fatal("cannot open '" + std::string(options.files0_from) + "' for reading: " + std::strerror(errno));
      }
    }
  } else {
    if (optind == argc) {
      usage_error("missing file operand");
    }
    names.next = argv + optind;
    names.end = argv + argc;
    known_total = static_cast<std::uint64_t>(argc - optind);
  }

  unsigned threads = options.jobs != 0 ? options.jobs : available_cpus();
  if (threads > max_threads) {
    threads = max_threads;
  }
  if (known_total != 0 && known_total < threads) {
    threads = static_cast<unsigned>(known_total);
  }

  static char output_buffer[1 << 16];
  std::setvbuf(stdout, output_buffer, isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF, sizeof output_buffer);

  Progress progress;
  progress.start(known_total);
  Batch batch;
  batch.threads = threads;
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&batch] { work(batch); });
  }

  std::uint64_t invalid = 0;
  std::vector<std::string> read(max_fill);
  for (bool more = true; more;) {
    std::size_t count = 0;
    while (count < max_fill && (more = names.read(read[count]))) {
      ++count;
    }
    std::unique_lock lock(batch.mutex);
    for (std::size_t i = 0; i < count; ++i) {
      while (batch.filled - batch.written == window) {
        lock.unlock();
        batch.work_ready.notify_all();
        invalid += write_done(batch, true, options, progress);
        lock.lock();
      }
      batch.slots[batch.filled % window].name.swap(read[i]);
      ++batch.filled;
    }
    bool const oldest_done = batch.written < batch.filled && batch.slots[batch.written % window].done;
    lock.unlock();
    if (count > 1) {
      batch.work_ready.notify_all();
    } else {
      batch.work_ready.notify_one();
    }
    if (oldest_done) {
      invalid += write_done(batch, false, options, progress);
    }
  }
  {
    std::lock_guard const lock(batch.mutex);
    batch.names_ended = true;
  }
  batch.work_ready.notify_all();
  for (;;) {
    {
      std::lock_guard const lock(batch.mutex);
      if (batch.written == batch.filled) {
        break;
      }
    }
    invalid += write_done(batch, true, options, progress);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  progress.stop();

  if (names.stream != nullptr && names.stream != stdin) {
    std::fclose(names.stream);
  }
  std::free(names.line);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fatal(std::string("write error: ") + std::strerror(errno));
  }
  if (names.failed) {
    return usage_status;
  }
  return invalid != 0 ? 1 : 0;
}
