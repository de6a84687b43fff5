// The checks on several threads, and their records written in the order of
// the names: pnmval's client of the batch engine (engine/engine.hpp). The
// engine checks the paths; this checks standard input and, with
// --all-images, every file, and writes the records in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "batch/options.hpp"
#include "batch/output.hpp"
#include "batch/progress.hpp"
#include "engine/engine.hpp"
#include "engine/event.hpp"
#include "pnmval.h"

namespace batch {

class Batch {
 public:
  Batch(const Options& options, unsigned threads, Output& output, Progress& progress);
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch();

  // The file `name`, checked with the path entry. `stable`: the name and
  // its final NUL stay where they are until the run ends (the command
  // line's); otherwise it is copied.
  void add_path(std::string_view name, bool stable);
  // Standard input, checked as a stream, reported as "-". The checks of
  // standard input run one at a time, in the order of the names.
  void add_standard_input();
  // A verdict made without a check: a name too long to be held whole, a
  // directory that cannot be read. `name` is copied.
  void add_report(std::string_view name, bool name_truncated, pnmval_error error, int system_error,
                  std::string_view message);
  // Hands the names added so far to the workers. Names are handed over a
  // few at a time; the main thread calls this before it may wait for more
  // names (a read of a list, say), and when it is the only thread that
  // checks, checks them first.
  void wait_for_names();
  // No more names: waits until every record is written.
  void finish();
  std::uint64_t invalid() const { return invalid_; }

 private:
  using Slot = engine::Slot;
  // The engine's calls.
  static void check(void* batch, Slot& slot);
  static void checked(void* batch, Slot& slot);
  static void write(void* batch, engine::Engine& engine, std::uint64_t from, std::uint64_t to);

  void check_client_job(Slot& slot);
  // The next image of standard input, through the checker that keeps what
  // the check before read past its image.
  void check_standard_input(Slot& slot);
  // --all-images: every image read from `fd`, a record each into the
  // slot, up to the end of the input or the first image that fails.
  void check_all_images(Slot& slot, int fd);
  void check_all_images(Slot& slot);
  void word(Slot& slot);
  void write_records(engine::Engine& engine, std::uint64_t from, std::uint64_t to);

  // With --all-images, a file's slot's `records`: where the file stands
  // among the names, and the records of its images (only the failing one
  // with -q) that are not yet written. The thread that checks the file
  // writes them itself once the records before them are written, and holds
  // at most held_limit bytes until then; its result is the last image's,
  // which says whether the file is valid. Freed once written.
  struct FileRecords {
    std::uint64_t index;
    std::string held;
  };
  static constexpr std::size_t held_limit = std::size_t{1} << 20;

  Options const& options_;
  Output& output_;
  Progress& progress_;
  bool flush_each_write_;  // standard output is a terminal
  engine::Client client_;
  engine::Engine engine_;
  bool finished_ = false;

  std::atomic<std::uint32_t> standard_input_turn_{0};  // the next check of standard input to run
  engine::Event standard_input_done_;
  // The checker of standard input, made at its first check and used by the
  // thread whose turn it is: it keeps what one check read past its image
  // for the next, so that "- -" checks the images that follow each other.
  // None when it cannot be made: then the library's descriptor entry.
  pnmval_checker* standard_input_checker_ = nullptr;
  bool standard_input_checker_tried_ = false;

  // The names whose records are written, all of them: the slots before
  // this index. Set by the writer, waited for by a file's check that holds
  // held_limit bytes of records.
  std::atomic<std::uint64_t> records_written_{0};
  engine::Event records_written_event_;

  // The caller's alone.
  std::uint32_t standard_input_count_ = 0;
  std::uint64_t added_ = 0;  // the names added: the next one's index
  // The writer's alone.
  std::uint64_t invalid_ = 0;
};

}  // namespace batch
