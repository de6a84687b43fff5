#include "engine/reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/reader_uring.hpp"

namespace engine {

namespace {

// Whether io_uring may be used: asked once, of the first thread to want a
// ring (or at start, when PNMVAL_READ=uring forces it).
enum : int { uring_unknown, uring_probing, uring_usable, uring_refused };
std::atomic<int> uring_state{uring_unknown};
std::atomic<bool> uring_forced{false};

// The files a thread checks in the threads' way before it makes a ring, when
// io_uring is not forced: a short run does not pay for the probe and the
// rings (a ring and its file table take about as long as a few hundred
// files; a run of one file would take a third longer).
constexpr std::uint64_t files_before_ring = 256;

// Files of this many bytes on average, in the page cache, are read faster
// by a thread's own read(2)s than by its ring: the copy of the bytes is
// most of their cost, which the ring's batching does not lessen, and a file
// past the ring's first read is fed to its checker piece by piece.
constexpr std::uint64_t large_file = std::uint64_t{64} * 1024;

// Whether `base` in `folder` names a FIFO, looked at without opening it:
// only such a name is opened without waiting for a writer and waited for
// by poll; any other, or one that cannot be looked at, goes to the path
// entry, which words what it finds.
bool names_fifo(int folder, const char* base) {
  struct statx status {};
  return ::statx(folder, base, AT_NO_AUTOMOUNT, STATX_TYPE, &status) == 0 && (status.stx_mask & STATX_TYPE) != 0 &&
         S_ISFIFO(status.stx_mode);
}

// The blocks the calling thread has read from the disk so far (0 where
// the kernel does not count them).
long blocks_read() {
  rusage usage{};
  return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_inblock : 0;
}

}  // namespace

bool choose_read_way(ReadWay* way, char* why, std::size_t size) {
  const char* const asked = std::getenv("PNMVAL_READ");
  if (asked == nullptr || *asked == '\0') {
    // Where the probe, later, allows it, after each thread's first files:
    // a run that forced io_uring before, in the same process (check_many
    // under PNMVAL_READ=uring), does not make this one's rings at once.
    uring_forced.store(false, std::memory_order_relaxed);
    *way = ReadWay::uring;
  } else if (std::strcmp(asked, "uring") == 0) {
    char reason[256] = "";
    if (!uring_works(reason, sizeof reason)) {
      std::snprintf(why, size, "PNMVAL_READ=uring: io_uring cannot be used: %s", reason);
      return false;
    }
    uring_state.store(uring_usable);
    uring_forced.store(true, std::memory_order_relaxed);
    *way = ReadWay::uring;
  } else if (std::strcmp(asked, "threads") == 0) {
    *way = ReadWay::threads;
  } else if (std::strcmp(asked, "plain") == 0) {
    *way = ReadWay::plain;
  } else {
    std::snprintf(why, size, "PNMVAL_READ must be uring, threads or plain, not '%s'", asked);
    return false;
  }
  return true;
}

Reader::Reader(ReadWay way, bool own_table, unsigned kept_below, int cancel)
    : want_ring_(way == ReadWay::uring), ring_forced_(uring_forced.load(std::memory_order_relaxed)), cancel_(cancel) {
  if (way != ReadWay::plain) {
    // Until it has a ring, if ever, the thread reads as the threads do; a
    // file the ring passes on to the path entry is opened in its table too.
    in_folder_ = true;
    if (own_table) {
      // A table of its own that copies none of the caller's descriptors
      // from `kept_below` on: a copy would keep open what the caller
      // closes (the write end of a pipe, whose reader then never sees its
      // end). The kernel makes the table without them, rather than copy
      // and close them. A name such as /dev/fd/N still reaches the
      // caller's descriptor, through the process's table. A kernel
      // without CLOSE_RANGE_UNSHARE leaves the thread on the process's.
      // The engine's cancel descriptor is kept: the table is made with
      // those below it, and the caller's among them closed in it at once.
      auto const kept = static_cast<unsigned>(cancel);
      if (cancel < 0 || kept < kept_below) {
        ::close_range(kept_below, ~0U, CLOSE_RANGE_UNSHARE);
      } else if (::close_range(kept + 1, ~0U, CLOSE_RANGE_UNSHARE) == 0 && kept > kept_below) {
        ::close_range(kept_below, kept - 1, 0);
      }
    }
  }
}

void Reader::prefer_threads_when_cached() { threads_when_cached_ = !ring_forced_; }

void Reader::try_ring() {
  int state = uring_state.load();
  if (state == uring_unknown && uring_state.compare_exchange_strong(state, uring_probing)) {
    char why[256];
    state = uring_works(why, sizeof why) ? uring_usable : uring_refused;
    uring_state.store(state);
  }
  if (state == uring_probing) {
    return;  // another thread asks: this one asks again after its next files
  }
  want_ring_ = false;
  if (state == uring_usable) {
    // A thread whose ring cannot be made goes on as the threads do.
    uring_ = UringReader::open();
  }
}

Reader::~Reader() = default;

std::uint64_t Reader::bytes_read() const { return pnmval_thread_bytes_read() + ring_bytes_read_; }

void Reader::close() {
  uring_.reset();
  folders_.close();
  want_ring_ = false;
}

void Folders::close() {
  if (folder_ >= 0) {
    ::close(folder_);
  }
  folder_ = -1;
  known_ = false;
}

int Folders::folder_of(const char* name, const char** base, bool may_change) {
  *base = name;
  const char* const slash = std::strrchr(name, '/');
  if (slash == nullptr || slash[1] == '\0') {
    return AT_FDCWD;
  }
  // "/name": the folder is "/" itself.
  std::size_t const length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
  if (length >= sizeof name_) {
    return AT_FDCWD;
  }
  if (!known_ || length != length_ || std::memcmp(name_, name, length) != 0) {
    if (!may_change) {
      return AT_FDCWD;
    }
    close();
    std::memcpy(name_, name, length);
    name_[length] = '\0';
    length_ = length;
    known_ = true;
    do {
      folder_ = ::open(name_, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (folder_ < 0 && errno == EINTR);
  }
  if (folder_ < 0) {
    return AT_FDCWD;
  }
  *base = slash + 1;
  return folder_;
}

void Reader::check(PathCheck* checks, std::size_t count, pnmval_rules rules, Decided decided) {
  files_checked_ += count;
  std::uint64_t const bytes_before = bytes_read();
  // In the threads' way while the files are in the page cache: on more
  // than ring_most_threads threads, and on any number where the claim
  // before read large files (unless io_uring is forced). The ring then
  // reads the claims whose files the claim before found out of the cache.
  bool const threads_while_cached = threads_when_cached_ || (large_files_ && !ring_forced_);
  if (threads_while_cached) {
    if (files_out_of_cache_ && want_ring_) {
      try_ring();
    }
    if (files_out_of_cache_ && uring_) {
      uring_->check(checks, count, rules, *this, folders_, decided);
      files_out_of_cache_ = uring_->waited();
      note_sizes(bytes_before, count);
      return;
    }
  } else {
    if (want_ring_ && (ring_forced_ || files_checked_ - count >= files_before_ring)) {
      try_ring();
    }
    if (uring_) {
      uring_->check(checks, count, rules, *this, folders_, decided);
      note_sizes(bytes_before, count);
      return;
    }
  }
  // In the threads' way: the thread's reads from the disk (its block reads,
  // which the kernel counts for each thread) tell whether the claim's files
  // were out of the page cache, where a ring may read the next claims.
  bool const ring_may_read = want_ring_ || uring_ != nullptr;
  long const blocks_before = ring_may_read ? blocks_read() : 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (in_folder_) {
      check_in_folder(checks[i].name, rules, checks[i].result);
    } else {
      int const fifo = cancel_ >= 0 && names_fifo(AT_FDCWD, checks[i].name) ? open_fifo(AT_FDCWD, checks[i].name) : -1;
      if (fifo >= 0) {
        check_fifo(fifo, rules, checks[i].result);
        ::close(fifo);
      } else {
        pnmval_check_path(checks[i].name, rules, checks[i].result);
      }
    }
    decided(i);
  }
  files_out_of_cache_ = ring_may_read && blocks_read() > blocks_before;
  note_sizes(bytes_before, count);
}

void Reader::note_sizes(std::uint64_t bytes_before, std::size_t count) {
  // The mean over the thread's files, the older ones weighing less, so that
  // claims of a mix of sizes do not send it from one way to the other.
  sized_bytes_ += bytes_read() - bytes_before;
  sized_files_ += count;
  if (sized_files_ >= 1024) {
    sized_bytes_ /= 2;
    sized_files_ /= 2;
  }
  large_files_ = sized_bytes_ >= large_file * sized_files_;
}

// A name that cannot be opened where folder_of() says goes to the path
// entry, which words the failure with the whole name. In a run that may be
// stopped, a FIFO is opened here, not by the path entry, whose open would
// wait for a writer that nothing could end.
void Reader::check_in_folder(const char* name, pnmval_rules rules, pnmval_result* result) {
  const char* base = nullptr;
  int const folder = folders_.folder_of(name, &base);
  int const fifo = cancel_ >= 0 && names_fifo(folder, base) ? open_fifo(folder, base) : -1;
  if (fifo >= 0) {
    check_fifo(fifo, rules, result);
    ::close(fifo);
    return;
  }
  if (pnmval_check_at(folder, base, rules, result) == PNMVAL_ERROR_OPEN) {
    pnmval_check_path(name, rules, result);
  }
}

int open_fifo(int folder, const char* base) {
  int fd = -1;
  do {
    fd = ::openat(folder, base, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat status {};
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Opened without waiting, the FIFO has had a reader since: a writer that
// comes now, writes and goes leaves its bytes and its end for this check.
// The wait for it is the blocking open's (poll says a writer that came and
// went without writing only where it came after the open: one that came
// before it and writes nothing keeps the check waiting, as a FIFO no one
// writes does), ended too by the engine's cancel descriptor, never read,
// which stays readable once the run is stopped. The FIFO is then read as
// any descriptor, as the path entry reads it.
void Reader::check_fifo(int fd, pnmval_rules rules, pnmval_result* result) const {
  pollfd waits[2] = {{fd, POLLIN, 0}, {cancel_, POLLIN, 0}};
  for (;;) {
    int const ready = ::poll(waits, cancel_ >= 0 ? 2 : 1, -1);
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      break;
    }
  }
  if (waits[0].revents == 0 && waits[1].revents != 0) {
    // Stopped while no writer came: nothing is read, and the result, which
    // the run drops, is an end at once, as a writer that came and went
    // without writing would give it.
    static constexpr unsigned char none = 0;
    pnmval_check_memory(&none, 0, rules, result);
    return;
  }
  int const flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  pnmval_check_fd(fd, rules, result);
}

}  // namespace engine
