// How a checking thread reads the files it is given.
//
// Three ways, each with the same verdicts and messages:
//   uring    io_uring with direct descriptors: each file is opened into a
//            slot of the ring's own file table and read there, many files at
//            once; no descriptor of the process's table is taken, so the
//            threads do not meet at its lock. Each file's first read is
//            fed to the ring's checker, and a file that needs more goes on
//            being read on its slot, each read fed as it completes, until
//            its check decides: every byte read once, by one open. What
//            is not a regular file (a FIFO, a terminal, a socket) is known
//            before any byte of it is read, and is checked as the threads'
//            way checks it; a file that cannot be opened, or whose read
//            fails, by the path entry, which words the failure.
//   threads  each thread has a descriptor table of its own, made empty:
//            none of the caller's descriptors is in it.
// Both open a name relative to a descriptor of its folder, kept while the
// names stay in that folder, so that the folder's path is not walked again
// for each.
//   plain    the library's path entry.
// The run takes uring where the kernel lets this process use it (asked once
// a thread has checked a few hundred files, so that a short run does not pay
// for the rings), else threads; PNMVAL_READ=uring|threads|plain forces one,
// uring from the first file. Where the run checks on more than
// `ring_most_threads` threads, or a thread's files are large (64 KiB or
// more on average), and uring is not forced, the thread reads in the
// threads' way while its files are in the page cache, and makes its ring
// and reads through it once they are not (its reads from the disk, which the
// kernel counts for each thread, grew during a claim; back to the threads'
// way once a claim's reads through the ring found every byte in the page
// cache). Measured on files in the page cache at 8 and 15 threads, the
// threads' way checked 10 to 50 % more files a second than runs that make
// rings, most of that the making and the freeing of the rings themselves;
// at 1 and 4 threads as many or fewer on small files, and more on files of
// 192 KiB and on a mix of sizes up to 1 MiB, where the copy of the bytes is
// most of the cost; on files out of the page cache the ring checked 2 to 3
// times as many at every count (docs/performance.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pnmval.h"

namespace engine {

enum class ReadWay : std::uint8_t { uring, threads, plain };

// The way of reading that PNMVAL_READ asks for, or uring where it asks for
// none. False, with `why` (of `size` bytes) saying so, when it names no way
// or forces uring where io_uring cannot be had.
bool choose_read_way(ReadWay* way, char* why, std::size_t size);

// A file to check by name, and where its result goes.
struct PathCheck {
  const char* name;
  pnmval_result* result;
};

// Told of each check of a round as it ends, by its index in the round, in
// the order the checks end.
struct Decided {
  void (*call)(void* context, std::size_t index) = nullptr;
  void* context = nullptr;
  void operator()(std::size_t index) const {
    if (call != nullptr) {
      call(context, index);
    }
  }
};

// The folder of the names last seen, opened once for the names that follow
// in it.
class Folders {
 public:
  Folders() = default;
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;
  ~Folders() { close(); }
  void close();
  // Where to open `name`: the descriptor of its folder, with `*base` its
  // last part; AT_FDCWD with `*base` the name whole when it has no folder,
  // ends with '/', or its folder cannot be opened, or is not the one kept
  // and `may_change` is false (the descriptor kept is still in use).
  int folder_of(const char* name, const char** base, bool may_change = true);

 private:
  int folder_ = -1;  // -1 when it could not be opened
  std::size_t length_ = 0;
  bool known_ = false;
  char name_[1024];
};

class UringReader;
// A UringReader is malloc'd: even the nothrow new throws and catches inside,
// which needs memory too.
struct FreeUringReader {
  void operator()(UringReader* reader) const;
};
using UringReaderPointer = std::unique_ptr<UringReader, FreeUringReader>;

// One checking thread's reader, made and used on that thread alone.
class Reader {
 public:
  // The most checks that check() takes at once.
  static constexpr std::size_t most_at_once = 32;

  // `own_table`: this thread may take a descriptor table of its own (the
  // workers; not the main thread, which keeps the process's). The table
  // holds none of the caller's descriptors but those below `kept_below`
  // (pnmval keeps its standard streams, which its workers read and write;
  // check_many none), so that no descriptor the caller closes stays open
  // in it; where the kernel cannot make it so, the thread keeps the
  // process's table.
  // `cancel`, where not -1, is the engine's descriptor that becomes
  // readable once the run is stopped: a wait for a FIFO's writer ends
  // then (check_fifo()), and each name is looked at first so that a FIFO
  // is opened without waiting in its open. A table of the thread's own
  // keeps it.
  Reader(ReadWay way, bool own_table, unsigned kept_below = 0, int cancel = -1);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Checks each of `count` (at most most_at_once) files; `decided` is told
  // of each as its result is in.
  void check(PathCheck* checks, std::size_t count, pnmval_rules rules, Decided decided = {});
  // One file, opened relative to its folder in this thread's table and
  // checked by descriptor (the threads' way).
  void check_in_folder(const char* name, pnmval_rules rules, pnmval_result* result);
  // The FIFO open as `fd` (O_NONBLOCK), checked once a writer has come,
  // as the path entry's blocking open and read check it; a wait that the
  // run's stop ends reads nothing and gives the FIFO's end. `fd` stays
  // open.
  void check_fifo(int fd, pnmval_rules rules, pnmval_result* result) const;
  // The bytes this thread's checks have read so far, through the ring or
  // the library: counted as the reads return, with no system call.
  std::uint64_t bytes_read() const;
  // Bytes the ring's reads returned.
  void count_read(std::uint64_t bytes) { ring_bytes_read_ += bytes; }
  // The run checks on more than ring_most_threads threads: read in the
  // threads' way while the files are in the page cache, unless uring is
  // forced.
  void prefer_threads_when_cached();
  static constexpr unsigned ring_most_threads = 4;
  // Closes its ring and its folder now, on the calling thread, which must
  // be the one that made them (its descriptor table holds them).
  void close();

 private:
  // Makes the thread's ring, once io_uring is known to be usable.
  void try_ring();
  // Counts the claim of `count` files just checked, which began when
  // bytes_read() was `bytes_before`, into the sizes that set large_files_.
  void note_sizes(std::uint64_t bytes_before, std::size_t count);

  bool want_ring_;
  bool ring_forced_;  // PNMVAL_READ=uring: every claim through the ring
  bool threads_when_cached_ = false;
  bool files_out_of_cache_ = false;  // the last claim's files were read from the disk
  bool large_files_ = false;         // the thread's files take large_file bytes or more
  std::uint64_t sized_bytes_ = 0;    // bytes read by the files counted in sized_files_
  std::uint64_t sized_files_ = 0;
  std::uint64_t files_checked_ = 0;
  std::uint64_t ring_bytes_read_ = 0;
  UringReaderPointer uring_;
  bool in_folder_ = false;
  Folders folders_;
  int cancel_;
};

// The FIFO `base` in `folder` opened for reading without waiting for a
// writer (O_NONBLOCK), or -1 where it cannot be opened or is not a FIFO
// once open (gone, or replaced).
int open_fifo(int folder, const char* base);

}  // namespace engine
