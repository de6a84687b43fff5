// pnmval: checks many Netpbm images in one process, on several threads, and
// writes one record for each, in the order the files were named.
//
//   pnmval [OPTION]... FILE...
//   find . -name '*.pgm' -print0 | pnmval -q --files0-from=-
//   pnmval -r --format=json photos/
//
// Each file is checked by libpnmval (include/pnmval.h) with the rules asked
// for; a record says "NAME: OK" or "NAME: " and the message that pnmval05
// writes for that file, or is a JSON object. Status 0 when every file is
// valid, 1 when one is not, 2 for a usage error or when the names cannot be
// read or the output cannot be written.
//
// The pieces, each in a file of its own:
//   options.*   the command line and --help
//   names.*     the names given: the command line, --files0-from, "-"
//   walk.*      -r: the directories walked
//   workers.*   pnmval's client of the batch engine (engine/): standard
//               input, --all-images, the records written in order
// The engine, which the Python module's check_many runs on too, holds the
// window of names, the threads that check and how each reads its files
// (io_uring, or a descriptor table of its own).
//   output.*    the records: text and JSON
//   progress.*  the progress line on a terminal
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "batch/names.hpp"
#include "batch/options.hpp"
#include "batch/output.hpp"
#include "batch/progress.hpp"
#include "batch/workers.hpp"

using namespace batch;

int main(int argc, char** argv) {
  Options const options = parse_options(argc, argv);
  std::uint64_t known_total = 0;
  if (options.files0_from == nullptr && !options.recursive) {
    known_total = static_cast<std::uint64_t>(argc - options.first_name);
  }
  unsigned threads = options.jobs != 0 ? options.jobs : available_cpus();
  if (threads > max_threads) {
    threads = max_threads;
  }
  if (known_total != 0 && known_total < threads) {
    threads = static_cast<unsigned>(known_total);
  }

  // Opened before any thread starts: a list that cannot be opened ends the
  // run at once.
  std::optional<NameList> list;
  if (options.files0_from != nullptr) {
    list.emplace(options.files0_from);
  }

  static Output output(STDOUT_FILENO);
  Progress progress;
  progress.start(known_total);
  bool names_failed = false;
  std::uint64_t invalid = 0;
  {
    Batch batch(options, threads, output, progress);
    if (list) {
      list->publish_before_reads(&batch);
      Name name;
      while (list->next(name)) {
        give_name(batch, options, name, list->on_standard_input());
      }
      names_failed = list->failed();
    } else {
      for (int i = options.first_name; i < argc; ++i) {
        give_name(batch, options, {argv[i], false, true}, false);
      }
    }
    batch.finish();
    invalid = batch.invalid();
  }
  progress.stop();
  list.reset();
  if (!output.flush()) {
    fatal(std::string("write error: ") + std::strerror(output.error()));
  }
  if (names_failed) {
    return usage_status;
  }
  return invalid != 0 ? 1 : 0;
}
