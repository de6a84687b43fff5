// The checks on several threads, and their records written in the order of
// the names.
//
// The names go through a ring of `window` slots. The main thread puts each
// name in the next free slot (a name that does not outlive the call is
// copied into a ring of bytes, the arena) and publishes it; the checking
// threads claim slots in order, a few at a time, from a shared counter, and
// fill in the verdict; whichever of them finds the oldest slot not yet
// written done becomes the writer for as long as the slots that follow are
// done too, and frees them. Of the N threads that check, N - 1 are workers
// and the last is the main thread itself, which checks whenever the window
// is full instead of waiting, so that N threads share N processors and
// with -j 1 no name changes threads at all. Memory stays bounded however many names there are, and a slow
// file holds back only the records after it, never the other threads, until
// the window is full. No lock is taken on the way of a file: the counters
// are atomic, and a thread that has nothing to do sleeps in an atomic's
// wait, which is notified only when someone sleeps on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/options.hpp"
#include "batch/output.hpp"
#include "batch/progress.hpp"
#include "batch/reader.hpp"
#include "pnmval.h"

namespace batch {

// A counter to sleep on until another thread changes what it waits for.
class Event {
 public:
  // The waiting side: spins a little first, since what it waits for is
  // often a microsecond away; then `ready` is tested again after the
  // sleeper is counted, so a change made before a notify is never missed.
  template <typename Ready>
  void wait_until(Ready ready) {
    for (int spin = 0; spin < spins; ++spin) {
      if (ready()) {
        return;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    while (!ready()) {
      waiters_.fetch_add(1);
      std::uint32_t const seen = sequence_.load();
      if (!ready()) {
        // Returns once the sequence has moved on from `seen` (at once if
        // it already has); the loop tests `ready` again.
        sequence_.wait(seen);
      }
      waiters_.fetch_sub(1);
    }
  }
  // After the change: wakes one sleeper, or all, if there are any.
  void notify_one() {
    if (waiters_.load() != 0) {
      sequence_.fetch_add(1);
      sequence_.notify_one();
    }
  }
  void notify_all() {
    if (waiters_.load() != 0) {
      sequence_.fetch_add(1);
      sequence_.notify_all();
    }
  }

 private:
  static constexpr int spins = 2000;
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<std::uint32_t> waiters_{0};
};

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
  enum class Job : std::uint8_t { path, standard_input, report };
  // All zero, as calloc gives it, is a slot's first state: the window is
  // never written to but where slots are used, so a short run touches a
  // page or two of it, not 6 MiB.
  struct Slot {
    const char* name;
    std::uint32_t name_length;
    Job job;
    bool name_truncated;
    bool message_quotes_name;
    std::uint32_t standard_input_turn;
    std::uint64_t arena_end;  // the arena's position after this slot's name
    pnmval_result result;
    // With --all-images: the records of the file's images, written in
    // full by the thread that checked it (only the failing one with -q);
    // `result` is then the last image's, which says whether the file is
    // valid. Freed once written.
    std::string* records;
    std::atomic<bool> done;
  };
  struct Free {
    void operator()(void* memory) const { std::free(memory); }
  };

  // The next slot, once it is free; with `copied`, `copy` copied into the
  // arena as its name.
  Slot& next_slot(std::string_view copy, bool copied);
  void publish();
  void added();
  void work();
  // Claims a few slots that wait for a check, checks them and writes what
  // is done. With `wait`, sleeps until there are some. False, having
  // checked nothing, when none waits (without `wait`) or once the names
  // have ended and every slot is claimed.
  bool claim_and_check(bool wait, Reader& reader);
  void check(Slot& slot);
  // The next image of standard input, through the checker that keeps what
  // the check before read past its image.
  void check_standard_input(Slot& slot);
  // --all-images: every image read from `fd`, a record each into the
  // slot, up to the end of the input or the first image that fails.
  void check_all_images(Slot& slot, int fd);
  void check_all_images(Slot& slot);
  void word(Slot& slot);
  void try_write();
  void write_done();

  // 16,384 slots of 368 bytes: 5.75 MiB. A check that stalls (a slow disk, a
  // thread the system leaves waiting) holds back the slots after it; the
  // window lets the other threads run on for that long.
  static constexpr std::size_t window = 16384;
  static_assert(sizeof(Slot) <= 368);
  static constexpr std::size_t arena_size = std::size_t{1} << 20;

  Options const& options_;
  unsigned threads_;
  Output& output_;
  Progress& progress_;
  std::unique_ptr<Slot[], Free> slots_;
  std::unique_ptr<char[], Free> arena_;
  ReadWay read_way_;
  Reader main_reader_;                // the main thread's
  std::vector<std::thread> workers_;  // threads_ - 1: the main thread checks too
  bool finished_ = false;
  bool flush_each_write_;  // standard output is a terminal

  // Names below `written` are written and their slots free, names from
  // `written` to `claimed` are being checked or done, names from `claimed`
  // to `filled` wait for a worker.
  std::atomic<std::uint64_t> filled_{0};
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> arena_freed_{0};  // the arena's bytes before this are free
  std::atomic<bool> names_ended_{false};
  std::atomic<bool> writer_busy_{false};  // a thread writes records
  Event work_ready_;                      // filled_ grew, or the names ended
  Event space_freed_;                     // written_ reached wake_producer_at_
  std::atomic<std::uint64_t> wake_producer_at_{UINT64_MAX};
  std::atomic<std::uint32_t> standard_input_turn_{0};  // the next check of standard input to run
  Event standard_input_done_;
  // The checker of standard input, made at its first check and used by the
  // thread whose turn it is: it keeps what one check read past its image
  // for the next, so that "- -" checks the images that follow each other.
  // None when it cannot be made: then the library's descriptor entry.
  pnmval_checker* standard_input_checker_ = nullptr;
  bool standard_input_checker_tried_ = false;

  // The main thread's alone.
  std::uint64_t arena_head_ = 0;  // the arena's position after the last name copied
  std::uint64_t added_ = 0;       // names added: those from filled_ on are not yet published
  std::uint64_t seen_written_ = 0;
  std::uint64_t seen_arena_freed_ = 0;
  std::uint32_t standard_input_count_ = 0;
  // The writer's alone.
  std::uint64_t invalid_ = 0;
};

}  // namespace batch
