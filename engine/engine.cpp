#include "engine/engine.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace engine {

namespace {

// Names are published this many at a time, so that the threads that check
// are not woken for each.
constexpr std::uint64_t publish_every = 32;

static_assert(sizeof(Slot) <= 368);

// A claim that has lasted this long (nanoseconds) has each of its results
// written or handed over as it is done: a claim of small files writes its
// records together, one of large files each as its check ends.
constexpr std::int64_t write_at_once_after = 20'000'000;
// Where a claim's reader has read this much since its bytes were last
// counted, they are counted as the file is decided, not with the rest of
// the claim: the run's bytes a second then follow large files one by one.
constexpr std::uint64_t bytes_counted_at_once = std::uint64_t{1} << 20;

// The coarse clock: a few nanoseconds to read, a few milliseconds fine.
std::int64_t now_coarse() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

Engine::Engine(const Settings& settings)
    : settings_(settings),
      slots_(static_cast<Slot*>(std::calloc(window, sizeof(Slot)))),
      arena_(static_cast<char*>(std::malloc(arena_size))),
      workers_(nullptr),
      most_workers_(0),
      caller_checks_(settings.caller_checks),
      cancel_(settings.stop_ends_waits ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1),
      caller_reader_(settings.way, false, 0, cancel_) {
  unsigned const threads = settings.threads < 1 ? 1 : settings.threads > max_threads ? max_threads : settings.threads;
  most_workers_ = caller_checks_ ? threads - 1 : threads;
  if (most_workers_ != 0) {
    workers_ = static_cast<Worker*>(std::calloc(most_workers_, sizeof(Worker)));
    if (workers_ == nullptr) {
      most_workers_ = 0;
    }
  }
  // With no thread of its own, the caller checks.
  caller_checks_ = caller_checks_ || most_workers_ == 0;
  if (threads_when_cached()) {
    caller_reader_.prefer_threads_when_cached();
  }
}

bool Engine::threads_when_cached() const {
  unsigned const threads = most_workers_ + (caller_checks_ ? 1U : 0U);
  return settings_.way == ReadWay::uring && threads > Reader::ring_most_threads;
}

Engine::~Engine() {
  if (ready() && !finished_) {
    stop();
  }
  if (cancel_ >= 0) {
    ::close(cancel_);
  }
  std::free(workers_);
  std::free(arena_);
  std::free(slots_);
}

// ---- The caller's side

Slot* Engine::next_slot(std::string_view copy, bool copied, bool wait) {
  std::uint64_t const index = added_;
  // A copied name and its NUL lie in one piece: one that would run past
  // the arena's end starts at its beginning, and the bytes skipped count
  // as used until this slot is written.
  std::size_t const bytes = copy.size() + 1;
  std::size_t skip = 0;
  if (copied) {
    std::size_t const at = arena_head_ % arena_size;
    skip = at + bytes > arena_size ? arena_size - at : 0;
  }
  std::uint64_t const arena_end = copied ? arena_head_ + skip + bytes : arena_head_;
  // The counters as last seen: asked again only when they say there is no
  // room, so that the caller does not pull the writer's cache line for
  // every name.
  while (index - seen_written_ >= window || arena_end - seen_arena_freed_ > arena_size) {
    // The writer frees the arena's bytes before it stores written_: once a
    // slot is seen written, its bytes are seen free.
    std::uint64_t const written = seen_written_ = written_.load();
    seen_arena_freed_ = arena_freed_.load();
    bool const slot_free = index - written < window;
    if (slot_free && arena_end - seen_arena_freed_ <= arena_size) {
      break;
    }
    publish();
    if (!wait) {
      return nullptr;
    }
    // The names added so far must be checked for slots to be freed; the
    // caller checks some itself rather than wait, and sleeps only when
    // every slot is claimed.
    if (caller_checks_ && claim_and_check(false, caller_reader_)) {
      continue;
    }
    // Asleep until half the window is free, so that it is not woken for
    // every record; or, short of arena, until one more slot is written.
    std::uint64_t const target = slot_free ? written + 1 : index + 1 - window / 2;
    wake_producer_at_.store(target);
    space_freed_.wait_until([&] { return written_.load() >= target; });
    wake_producer_at_.store(UINT64_MAX);
  }
  Slot& next = slot(index);
  next.arena_end = arena_end;
  next.job = Job::path;
  next.name_truncated = false;
  next.message_quotes_name = false;
  next.turn = 0;
  next.records = nullptr;
  if (copied) {
    char* const name = arena_ + (arena_head_ + skip) % arena_size;
    if (!copy.empty()) {
      std::memcpy(name, copy.data(), copy.size());
    }
    name[copy.size()] = '\0';
    next.name = name;
    next.name_length = static_cast<std::uint32_t>(copy.size());
  } else {
    next.name = nullptr;
    next.name_length = 0;
  }
  arena_head_ = arena_end;
  return &next;
}

void Engine::publish() {
  if (filled_.load(std::memory_order_relaxed) != added_) {
    filled_.store(added_);
    start_workers();
    // One sleeper; it wakes the next if it leaves work behind.
    work_ready_.notify_one();
  }
}

void Engine::added() {
  ++added_;
  if (added_ - filled_.load(std::memory_order_relaxed) >= publish_every) {
    publish();
  }
}

bool Engine::add_report(std::string_view name, const pnmval_result& result, bool wait) {
  Slot* const next = next_slot(name, true, wait);
  if (next == nullptr) {
    return false;
  }
  next->job = Job::report;
  next->result = result;
  added();
  return true;
}

void Engine::start_workers() {
  // A worker for each name that waits, up to the most: a thread that cannot
  // be started leaves the run with those it has.
  std::uint64_t const waiting = added_ - claimed_.load(std::memory_order_relaxed);
  while (started_ < most_workers_ && started_ < waiting) {
    Worker& worker = workers_[started_];
    worker.engine = this;
    holders_.fetch_add(1);
    if (pthread_create(&worker.thread, nullptr, work, &worker) != 0) {
      holders_.fetch_sub(1);
      most_workers_ = started_;
      caller_checks_ = caller_checks_ || started_ == 0;
      break;
    }
    ++started_;
  }
}

void Engine::join_workers() {
  for (unsigned i = 0; i < started_; ++i) {
    pthread_join(workers_[i].thread, nullptr);
  }
  started_ = 0;
  most_workers_ = 0;
}

void Engine::wait_for_names() {
  publish();
  if (started_ == 0 && caller_checks_) {
    // No other thread checks: what waits is checked before the wait.
    while (claim_and_check(false, caller_reader_)) {
    }
  }
}

void Engine::end_names() {
  publish();
  names_ended_.store(true);
  work_ready_.notify_all();
}

void Engine::finish() {
  finished_ = true;
  end_names();
  if (caller_checks_) {
    while (claim_and_check(false, caller_reader_)) {
    }
  }
  join_workers();
  // Every slot is done: the last worker to finish wrote them, but a record
  // left over would be written here.
  if (settings_.client != nullptr) {
    write_done();
  }
}

void Engine::end_early() {
  bool const first = !stopped_.exchange(true);
  finished_ = true;
  end_names();
  if (first && cancel_ >= 0) {
    std::uint64_t const one = 1;
    while (::write(cancel_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void Engine::stop() {
  end_early();
  join_workers();
}

void Engine::abandon(int milliseconds, void (*free_owner)(void* owner), void* owner) {
  end_early();
  // The caller's ring and folder are in the caller's descriptor table: they
  // are closed here, not by whichever thread frees the engine.
  caller_reader_.close();
  free_owner_ = free_owner;
  owner_ = owner;
  // A worker that waits for a FIFO's writer has been woken by end_early().
  // A thread still in a check at the deadline (a FIFO whose writer writes
  // nothing and stays, a disk that stalls) is left to end by itself.
  timespec const deadline = deadline_after(CLOCK_REALTIME, milliseconds);
  for (unsigned i = 0; i < started_; ++i) {
    if (pthread_timedjoin_np(workers_[i].thread, nullptr, &deadline) != 0) {
      pthread_detach(workers_[i].thread);
    }
  }
  started_ = 0;
  most_workers_ = 0;
  let_go();
}

void Engine::let_go() {
  if (holders_.fetch_sub(1) == 1 && free_owner_ != nullptr) {
    free_owner_(owner_);
  }
}

// ---- Taken results

bool Engine::oldest_done() const {
  std::uint64_t const written = written_.load();
  return written < filled_.load() && slots_[written % window].done.load();
}

bool Engine::drained() const {
  return names_ended_.load() && written_.load(std::memory_order_relaxed) == filled_.load();
}

std::size_t Engine::take(pnmval_result* results, std::size_t most, int milliseconds) {
  publish();
  if (caller_checks_) {
    while (!oldest_done() && claim_and_check(false, caller_reader_)) {
    }
  }
  if (!oldest_done() && !drained() &&
      !results_ready_.wait_until([&] { return oldest_done() || drained(); }, milliseconds)) {
    return 0;
  }
  std::uint64_t const from = written_.load(std::memory_order_relaxed);
  std::uint64_t const to = done_end(from, most);
  for (std::uint64_t index = from; index < to; ++index) {
    results[index - from] = slot(index).result;
  }
  release(from, to);
  return static_cast<std::size_t>(to - from);
}

std::uint64_t Engine::done_end(std::uint64_t from, std::uint64_t most) const {
  std::uint64_t const filled = filled_.load();
  std::uint64_t to = from;
  while (to < filled && to - from < most && slots_[to % window].done.load(std::memory_order_acquire)) {
    ++to;
  }
  return to;
}

void Engine::release(std::uint64_t from, std::uint64_t to) {
  if (to == from) {
    return;
  }
  for (std::uint64_t index = from; index < to; ++index) {
    slot(index).done.store(false, std::memory_order_relaxed);
  }
  arena_freed_.store(slot(to - 1).arena_end);
  written_.store(to);
  if (to >= wake_producer_at_.load()) {
    space_freed_.notify_one();
  }
}

// ---- The threads that check

void* Engine::work(void* worker) {
  Engine& engine = *static_cast<Worker*>(worker)->engine;
  {
    Reader reader(engine.settings_.way, true, engine.settings_.kept_descriptors, engine.cancel_);
    if (engine.threads_when_cached()) {
      reader.prefer_threads_when_cached();
    }
    while (engine.claim_and_check(true, reader)) {
    }
  }
  // The engine may be gone once this returns.
  engine.let_go();
  return nullptr;
}

bool Engine::claim_and_check(bool wait, Reader& reader) {
  std::uint64_t claimed = claimed_.load();
  for (;;) {
    if (stopped_.load(std::memory_order_relaxed)) {
      return false;
    }
    std::uint64_t const filled = filled_.load();
    if (claimed >= filled) {
      if (names_ended_.load()) {
        claimed = claimed_.load();
        if (claimed >= filled_.load()) {
          return false;
        }
        continue;
      }
      if (!wait) {
        return false;
      }
      work_ready_.wait_until([&] {
        claimed = claimed_.load();
        return claimed < filled_.load() || names_ended_.load();
      });
      continue;
    }
    // A share of what waits, so that the threads meet at the counter less
    // often than once a file yet all have work.
    std::uint64_t const threads = most_workers_ + 1U;
    std::uint64_t const share = (filled - claimed) / (2U * threads);
    std::uint64_t const count = share < 1 ? 1 : share > max_claim ? max_claim : share;
    if (!claimed_.compare_exchange_weak(claimed, claimed + count)) {
      continue;  // `claimed` now holds the counter's value
    }
    if (claimed + count < filled) {
      work_ready_.notify_one();  // work is left: a sleeper takes it
    }
    // These slots are this thread's alone until they are marked done. The
    // files named go to the reader together.
    const Client* const client = settings_.client;
    Claim claim{this, client, nullptr, 0, &reader, reader.bytes_read(), 0, 0};
    PathCheck paths[max_claim];
    Slot* path_slots[max_claim];
    std::size_t path_count = 0;
    for (std::uint64_t index = claimed; index < claimed + count; ++index) {
      Slot& claimed_slot = slot(index);
      if (claimed_slot.job == Job::path) {
        paths[path_count] = PathCheck{claimed_slot.name, &claimed_slot.result};
        path_slots[path_count++] = &claimed_slot;
        continue;
      }
      if (claimed_slot.job == Job::client && client != nullptr && client->check != nullptr) {
        client->check(client->context, claimed_slot);
      }
      claimed_slot.done.store(true);
    }
    // Each path is marked done as its check ends, and its record written
    // (or its result handed over) then when it is the oldest not yet
    // written, or once the claim has lasted a while (large files, a slow
    // disk); else with the rest of the claim's, below.
    claim.slots = path_slots;
    claim.start = now_coarse();
    claim.paths = path_count;
    reader.check(paths, path_count, settings_.rules, Decided{mark_done, &claim});
    count_claim_bytes(claim, 0);  // a claim without paths: what its client's checks read
    if (client != nullptr) {
      try_write();
    } else {
      results_ready_.notify_one();
    }
    return true;
  }
}

void Engine::count_claim_bytes(Claim& claim, std::uint64_t at_least) {
  std::uint64_t const now = claim.reader->bytes_read();
  std::uint64_t const more = now - claim.bytes_counted;
  if (more != 0 && more >= at_least) {
    claim.engine->count_bytes_read(more);
    claim.bytes_counted = now;
  }
}

void Engine::mark_done(void* claim, std::size_t index) {
  auto& in = *static_cast<Claim*>(claim);
  Slot& slot = *in.slots[index];
  if (in.client != nullptr && in.client->checked != nullptr) {
    in.client->checked(in.client->context, slot);
  }
  // A large file's bytes are counted before its result is marked done;
  // small ones' with the claim's last.
  count_claim_bytes(in, ++in.decided == in.paths ? 0 : bytes_counted_at_once);
  slot.done.store(true);
  // The oldest slot not yet written: its record goes now, with those done
  // after it (at -j 1, each file's as its check ends). Another: now only
  // once the claim has lasted a while.
  Engine& engine = *in.engine;
  bool const oldest = &engine.slot(engine.written_.load(std::memory_order_relaxed)) == &slot;
  if (!oldest && now_coarse() - in.start < write_at_once_after) {
    return;
  }
  if (in.client != nullptr) {
    engine.try_write();
  } else {
    engine.results_ready_.notify_one();
  }
}

// Writes the records of the slots done from `written` on, unless another
// thread does. Tested again once the writer's flag is down: a slot marked
// done while it was up, whose worker gave up on the flag, is written then.
void Engine::try_write() {
  for (;;) {
    if (writer_busy_.exchange(true)) {
      return;
    }
    write_done();
    writer_busy_.store(false);
    if (!oldest_done()) {
      return;
    }
  }
}

void Engine::write_done() {
  std::uint64_t const from = written_.load(std::memory_order_relaxed);
  std::uint64_t const to = done_end(from, UINT64_MAX);
  const Client* const client = settings_.client;
  if (to != from && client->write != nullptr) {
    client->write(client->context, *this, from, to);
  }
  release(from, to);
}

}  // namespace engine
