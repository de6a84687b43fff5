// The batch engine: names in, results out in the order of the names, the
// files checked on several threads, in bounded memory however many names
// there are. pnmval and the Python module's check_many both run on it.
//
// The names go through a ring of `window` slots. The thread that adds names
// (the caller) puts each in the next free slot (a name that does not outlive
// the call is copied into a ring of bytes, the arena) and publishes it; the
// checking threads claim slots in order, a few at a time, from a shared
// counter, and fill in the result. The results leave in order in one of two
// ways:
//   pushed  (a Client given) whichever checking thread finds the oldest slot
//           not yet written done becomes the writer for as long as the slots
//           that follow are done too, hands them to the client, and frees
//           them. pnmval writes its records so.
//   taken   (no Client) the caller takes them with take(), which frees their
//           slots. check_many yields its results so.
// Workers are started as names wait for them, up to the number asked for:
// a run of three names starts at most three. With `caller_checks`, the
// caller is one of the threads that check: it checks whenever the window is
// full instead of waiting, so that N threads share N processors and with one
// thread no name changes threads at all.
//
// No lock is taken on the way of a file: the counters are atomic, and a
// thread that has nothing to do sleeps in an Event, which is notified only
// when someone sleeps on it. Nothing here throws or needs the C++ runtime's
// library: memory is malloc'd, threads are POSIX threads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/event.hpp"
#include "engine/reader.hpp"
#include "pnmval.h"

namespace engine {

// More threads than this are never started: the checks share the disk and
// the kernel, and each thread holds a stack and a raster block.
inline constexpr unsigned max_threads = 1024;
// Names this long or longer are never held whole: no system call takes one
// (PATH_MAX counts the final NUL).
inline constexpr std::size_t path_limit = 4096;

enum class Job : std::uint8_t {
  path,    // checked by the engine, through the thread's reader
  report,  // a result given with the name: nothing to check
  client,  // checked by the client's check()
};

// A name's slot. All zero, as calloc gives it, is its first state: the
// window is never written to but where slots are used, so a short run
// touches a page or two of it, not 6 MiB.
struct Slot {
  const char* name;
  std::uint32_t name_length;
  Job job;
  // The client's own, set by it when it adds the name.
  bool name_truncated;
  bool message_quotes_name;
  std::uint32_t turn;
  void* records;
  std::uint64_t arena_end;  // the arena's position after this slot's name
  pnmval_result result;
  std::atomic<bool> done;
};

class Engine;

// What the engine calls back, pushing results: each with `context`; any
// may be null.
struct Client {
  void* context = nullptr;
  // A slot of Job::client: checked on the thread that claimed it.
  void (*check)(void* context, Slot& slot) = nullptr;
  // A path the engine checked, before it is marked done, on that thread.
  void (*checked)(void* context, Slot& slot) = nullptr;
  // The slots from `from` to `to` (engine.slot(i)), done, in order: one
  // thread at a time. They are freed when this returns.
  void (*write)(void* context, Engine& engine, std::uint64_t from, std::uint64_t to) = nullptr;
};

struct Settings {
  unsigned threads = 1;  // the most threads that check, the caller's included with caller_checks
  bool caller_checks = false;
  pnmval_rules rules = PNMVAL_RULES_STANDARD;
  ReadWay way = ReadWay::plain;
  // The workers' descriptor tables hold the caller's descriptors below
  // this one, and none of the others (engine/reader.hpp).
  unsigned kept_descriptors = 0;
  const Client* client = nullptr;  // null: results are taken with take()
  // The run may be stopped while its checks wait (check_many's close): a
  // check's wait for a FIFO's writer then ends on stop() and abandon()
  // (the engine never gives a FIFO a writer). It costs a look
  // (statx) at each name that the threads' way and the path entry's way
  // check, to open a FIFO without waiting in its open: one system call
  // more to the four of a small file (on 20,000 files of 269 bytes in the
  // page cache, pnmval's threads' way 94 -> 120 ms at -j 1; check_many's
  // 168 -> 195 ms at jobs 1, 35 -> 45 ms by default at jobs 8, where the
  // threads' way reads cached files; nothing through the ring). Without it
  // (pnmval, whose runs are never stopped), such a check waits in the path
  // entry's open, and stop() waits for it.
  bool stop_ends_waits = false;
};

class Engine {
 public:
  // 16,384 slots of 368 bytes: 5.75 MiB. A check that stalls (a slow disk, a
  // thread the system leaves waiting) holds back the slots after it; the
  // window lets the other threads run on for that long.
  static constexpr std::size_t window = 16384;
  static constexpr std::size_t arena_size = std::size_t{1} << 20;
  // The most slots a thread claims at once: as many files as its reader
  // takes at once.
  static constexpr std::uint64_t max_claim = Reader::most_at_once;

  explicit Engine(const Settings& settings);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Stops (stop()) where the run was not finished.
  ~Engine();
  // False when the window or the arena could not be allocated: then
  // nothing else may be called.
  bool ready() const { return slots_ != nullptr && arena_ != nullptr; }

  // ---- The caller's side: one thread.
  // The next slot, once it is free; with `copied`, `copy` (less than the
  // arena's size) copied into the arena as its name. Without `wait`, null
  // when there is no room until results are taken. The slot's job and the
  // client's fields are the caller's to set before added().
  Slot* next_slot(std::string_view copy, bool copied, bool wait);
  void added();
  // A name whose result is known: a slot of Job::report, `result` copied.
  // False without `wait` when there is no room.
  bool add_report(std::string_view name, const pnmval_result& result, bool wait);
  // Hands the names added so far to the threads that check: the caller
  // calls this before it may wait for more names (a read of a list, say),
  // and when it alone checks, checks them first.
  void wait_for_names();
  // No more names.
  void end_names();
  // No more names: waits until every result is checked and, pushed,
  // written; the threads are then joined.
  void finish();
  // Ends the run early: no slot not yet claimed is checked; waits for the
  // checks under way and joins the threads. Results not taken are dropped.
  // A check that waits for a FIFO's writer ends at once: its wait polls
  // the engine's cancel descriptor too, made readable here.
  void stop();
  // Ends the run early, as stop() does, but waits for the threads only
  // until `milliseconds` have passed: a thread still in a check then (a
  // read of a FIFO whose writer writes nothing and stays, a disk that
  // stalls) is left to end by itself. The engine lives on until its last thread ends:
  // `free_owner(owner)` is called, by the caller or by that thread, once
  // none uses it, and must destroy it. Taken results only.
  void abandon(int milliseconds, void (*free_owner)(void* owner), void* owner);

  // ---- Taken results: the caller's alone.
  // Up to `most` results in order into `results`; 0 when none came within
  // `milliseconds` (-1: no limit), or once drained().
  std::size_t take(pnmval_result* results, std::size_t most, int milliseconds);
  // The names have ended and every result has been taken.
  bool drained() const;

  // The slot of the index-th name.
  Slot& slot(std::uint64_t index) { return slots_[index % window]; }
  pnmval_rules rules() const { return settings_.rules; }

  // ---- Any thread.
  // The bytes the run's checks have read so far: every path's, counted by
  // the reader of the thread that checked it, and what clients count. A
  // path's are in before it is marked done where they reach a mebibyte,
  // else before the last path of its claim is: so all are in once every
  // path's result is.
  std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }
  void count_bytes_read(std::uint64_t bytes) { bytes_read_.fetch_add(bytes, std::memory_order_relaxed); }

  // ---- Pushed results: any thread.
  // Writes the slots done from the oldest not written on, unless another
  // thread is writing them (which then writes them all). A client's check
  // that runs long and waits for the records before its own calls this
  // first: the slots done before it, in its own claim too, are otherwise
  // written only once its claim is checked.
  void try_write();

 private:
  struct Worker {
    Engine* engine;
    pthread_t thread;
  };
  // The default way on more threads than Reader::ring_most_threads: each
  // reads in the threads' way while its files are in the page cache.
  bool threads_when_cached() const;
  static void* work(void* worker);
  // A claim's paths, told to the reader's Decided.
  struct Claim {
    Engine* engine;
    const Client* client;
    Slot** slots;
    std::int64_t start;
    Reader* reader;
    std::uint64_t bytes_counted;  // the reader's bytes_read() when last counted
    std::size_t paths;            // the claim's paths, and how many are decided
    std::size_t decided;
  };
  // What the claim's reader has read since it was last counted, counted
  // now; with `at_least`, only where it is that much.
  static void count_claim_bytes(Claim& claim, std::uint64_t at_least);
  static void mark_done(void* claim, std::size_t index);
  // One of the engine's holders (its caller, each thread started) is done
  // with it: the last calls free_owner_.
  void let_go();
  void publish();
  // Starts workers for the names that wait, up to the number asked for.
  void start_workers();
  void join_workers();
  // Claims a few slots that wait for a check, checks them and writes what
  // is done. With `wait`, sleeps until there are some. False, having
  // checked nothing, when none waits (without `wait`), once the names have
  // ended and every slot is claimed, or once the run is stopped.
  bool claim_and_check(bool wait, Reader& reader);
  bool oldest_done() const;
  // The first slot from `from` on that is not done, `most` at the furthest.
  std::uint64_t done_end(std::uint64_t from, std::uint64_t most) const;
  // The slots from `from` to `to`, written or taken, free again, and their
  // names' bytes; wakes the caller if it sleeps for the room.
  void release(std::uint64_t from, std::uint64_t to);
  void write_done();
  // No slot not yet claimed is checked, and the waits for FIFOs' writers
  // end: the start of stop() and abandon().
  void end_early();

  Settings settings_;
  Slot* slots_;
  char* arena_;
  Worker* workers_;
  unsigned most_workers_;
  unsigned started_ = 0;  // the caller's alone
  bool caller_checks_;
  // With stop_ends_waits, an eventfd, never read, written once the run is
  // stopped: each wait for a FIFO's writer polls it too (Reader). Else, or
  // where it cannot be made, -1: a stop then waits for such a check as for
  // any. Closed with the engine, once no thread uses it; O_CLOEXEC.
  int cancel_;
  Reader caller_reader_;
  bool finished_ = false;
  std::atomic<unsigned> holders_{1};
  void (*free_owner_)(void* owner) = nullptr;
  void* owner_ = nullptr;

  // Names below `written` are written and their slots free, names from
  // `written` to `claimed` are being checked or done, names from `claimed`
  // to `filled` wait for a thread.
  std::atomic<std::uint64_t> filled_{0};
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> arena_freed_{0};  // the arena's bytes before this are free
  std::atomic<bool> names_ended_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> writer_busy_{false};  // a thread writes records
  Event work_ready_;                      // filled_ grew, or the names ended
  Event space_freed_;                     // written_ reached wake_producer_at_
  // Taken: a slot was marked done. The caller sleeps at once: it waits for
  // a claim's checks, and a spin would take a processor from them.
  Event results_ready_{0};
  std::atomic<std::uint64_t> wake_producer_at_{UINT64_MAX};
  // Added to once a claim, or a large file: a line of its own, away from
  // the counters every claim reads.
  alignas(64) std::atomic<std::uint64_t> bytes_read_{0};

  // The caller's alone.
  std::uint64_t arena_head_ = 0;  // the arena's position after the last name copied
  std::uint64_t added_ = 0;       // names added: those from filled_ on are not yet published
  std::uint64_t seen_written_ = 0;
  std::uint64_t seen_arena_freed_ = 0;
};

}  // namespace engine
