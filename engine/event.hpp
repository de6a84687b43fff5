// A counter to sleep on until another thread changes what it waits for.
//
// The sleep is the kernel's futex on the counter, asked for directly rather
// than through std::atomic's wait: a wait may then have a time limit (the
// Python module's wait comes back to look for a signal), and nothing of the
// C++ runtime's library is needed, so the module carries none of it.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace engine {

// The time `milliseconds` from now on `clock`, as the absolute times of
// futex and pthread_timedjoin_np are given.
inline timespec deadline_after(clockid_t clock, int milliseconds) {
  timespec deadline{};
  clock_gettime(clock, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// The ordering the protocol rests on. A waiter counts itself (waiters_)
// and then tests `ready`; a notifier makes its change and then reads
// waiters_. Each side stores, then loads what the other stored: a wake is
// lost only if both loads miss both stores, which sequential consistency
// forbids and weaker orders allow (a store may wait in the processor's
// buffer past the load after it; a release store and an acquire load do
// not keep that order). So the change that a notify announces must be
// stored with memory_order_seq_cst (std::atomic's default), and `ready`
// must read it so: a store with release or relaxed order before a notify,
// or a test in `ready` with acquire order, may leave a waiter asleep with
// its condition true. The engine's counters and flags (filled_, written_,
// names_ended_, stopped_, a slot's done) are stored and tested so.
// sequence_ closes the window between the test and the sleep: the futex
// sleeps only while the sequence is the one read before the test.
class Event {
 public:
  // `spins`: how long a wait spins before it sleeps. 2,000 pauses, about
  // 60 us on this project's EPYC machine: measured on 99,999 small files
  // (pnmval -q, median of 3 rounds, against the same build with no spin),
  // the spin gave 0.95 x at -j 4, 1.08 x at -j 8 and 1.04 x at -j 15, so
  // within the noise at few threads and a gain at many: kept
  // (docs/performance.md).
  explicit Event(int spins = 2000) : spins_(spins) {}
  // The waiting side: spins a little first, since what it waits for is
  // often a microsecond away; then `ready` is tested again after the
  // sleeper is counted, so a change made before a notify is never missed.
  template <typename Ready>
  void wait_until(Ready ready) {
    (void)wait_until(ready, -1);
  }
  // The same for at most `milliseconds` (-1: no limit); what `ready` last
  // said.
  template <typename Ready>
  bool wait_until(Ready ready, int milliseconds) {
    for (int spin = 0; spin < spins_; ++spin) {
      if (ready()) {
        return true;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    timespec const deadline = milliseconds >= 0 ? deadline_after(CLOCK_MONOTONIC, milliseconds) : timespec{};
    while (!ready()) {
      waiters_.fetch_add(1);
      std::uint32_t const seen = sequence_.load();
      bool timed_out = false;
      if (!ready()) {
        // Returns once the sequence has moved on from `seen` (at once if
        // it already has), at a signal, or at the deadline; the loop tests
        // `ready` again.
        timed_out = sleep(seen, milliseconds >= 0 ? &deadline : nullptr);
      }
      waiters_.fetch_sub(1);
      if (timed_out) {
        return ready();
      }
    }
    return true;
  }
  // After the change: wakes one sleeper, or all, if there are any.
  void notify_one() { notify(1); }
  void notify_all() { notify(INT_MAX); }

 private:
  std::uint32_t* word() { return reinterpret_cast<std::uint32_t*>(&sequence_); }
  // True once the deadline has passed.
  bool sleep(std::uint32_t seen, const timespec* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC.
    long const slept =
        syscall(SYS_futex, word(), FUTEX_WAIT_BITSET_PRIVATE, seen, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return slept != 0 && errno == ETIMEDOUT;
  }
  void notify(int count) {
    if (waiters_.load() != 0) {
      sequence_.fetch_add(1);
      syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    }
  }

  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  int spins_;
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<std::uint32_t> waiters_{0};
};

}  // namespace engine
