#include "engine/reader_uring.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

namespace {

// Each file's first round takes three steps, each the round's files' in
// one submission, after the completions of the step before: the open into
// slot i, which does not wait (a FIFO without a writer is opened at once);
// for each file opened, a read of no bytes asked uncached (RWF_DONTCACHE),
// which the kernel refuses (EOPNOTSUPP) before anything is read on what
// does not keep its bytes in the page cache: a FIFO, a terminal, any device
// of characters, a folder, and also a file of tmpfs or /proc, and every
// file on a kernel before 6.14; on a regular file of a disk's file system it
// reads nothing and leaves nothing uncached. (fadvise fails on a FIFO alone,
// and a failed sync_file_range does not break a chain.) Then, for each file
// the test let through, the read of its first block from its position, 0,
// which moves that position on. The steps are not linked: each entry of a
// link is started from the kernel's task work once the one before has
// completed, where unlinked entries of one submission run in it, and the
// three submissions of a round of small files took 0.95 x the CPU time of
// one of linked entries. The first read's bytes are fed to the
// file's check, which decides as soon as it has the bytes it needs: no
// read is asked only to learn that the file ends there. A check that
// needs more reads on from the file's position, and meets the end in a
// read that finds nothing. A file refused by the test is asked its type
// (statx): a regular file or a block device is read from its start as the
// others are; anything else, of which no byte has been read, is checked by
// descriptor as the threads' way does, since a read of a FIFO or a
// terminal takes bytes from whoever reads it next.
enum Step : unsigned { open_step, regular_step, read_step };
// RWF_DONTCACHE, as Linux 6.14's uapi names it (liburing 2.3 does not).
constexpr int uncached = 0x80;
// Reads are asked first not to wait (RWF_NOWAIT): from the page cache they
// complete at once, and a short one (the file's last bytes) is taken as it
// is (a short read is no end: the end is a read that finds nothing), where
// an ordinary read of a regular file would be finished by one of
// the kernel's workers (io-wq), a thread switch for each file. A read that
// would wait for the disk comes back with EAGAIN and nothing read, and is
// asked again, allowed to wait. A file system that cannot read without
// waiting refuses RWF_NOWAIT (EOPNOTSUPP), nothing read either.
bool not_now(int read) { return read == -EAGAIN || read == -EOPNOTSUPP; }
// A round's most_at_once entries of a step; the reads after it, one at a
// time, and the closes fit in the same.
constexpr unsigned ring_entries = 4 * Reader::most_at_once;

// A read from the file's position, which it moves on.
constexpr std::uint64_t from_position = ~std::uint64_t{0};

std::uint64_t tag(std::size_t index, Step step) { return (std::uint64_t{index} << 2) | step; }
// A close's completion, which nothing waits for.
constexpr std::uint64_t close_tag = ~std::uint64_t{0};

// IORING_SETUP_NO_SQARRAY, as Linux 6.6's uapi names it (liburing 2.3 does
// not): the submission queue's entries are taken in their order, with no
// array of indexes between. A ring with that array makes the kernel switch a
// static key on when the first such ring of the system is made and off when
// the last is gone, each time rewriting its code on every processor: at 15
// threads, each making its ring at once, a few milliseconds of a run.
constexpr unsigned no_index_array = 1U << 16;

// The ring's flags: one thread submits and reaps, and the kernel's work on
// completions waits until that thread asks for them; no array of indexes,
// which liburing 2.3 does not know: the ring is then made by the system
// call and mapped by liburing, which does not fill the array then. A kernel
// that refuses the flags gets a ring with the array, then a plain ring.
int make_ring(io_uring& ring) {
  io_uring_params params{};
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | no_index_array;
  auto const fd = static_cast<int>(::syscall(__NR_io_uring_setup, ring_entries, &params));
  int made = 0;
  if (fd >= 0) {
    made = io_uring_queue_mmap(fd, &params, &ring);
    if (made != 0) {
      ::close(fd);
    } else {
      ring.features = params.features;
    }
  } else {
    made = -errno;
  }
  if (made == -EINVAL) {
    params = io_uring_params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    made = io_uring_queue_init_params(ring_entries, &ring, &params);
  }
  if (made == -EINVAL) {
    params = io_uring_params{};
    made = io_uring_queue_init_params(ring_entries, &ring, &params);
  }
  return made;
}

// Not yet completed.
constexpr int pending = INT_MIN;

// Gives each completion to `take(tag, result)` until it has said, for `count`
// of them, that it needs no more (returning 1; else 0).
// A signal may cut either call short; the entries not yet taken by the
// kernel stay in the queue for the next.
template <typename Take>
int reap(io_uring& ring, unsigned count, Take take) {
  int submitted = 0;
  do {
    submitted = io_uring_submit_and_wait(&ring, count);
  } while (submitted == -EINTR);
  if (submitted < 0) {
    return submitted;
  }
  while (count != 0) {
    io_uring_cqe* cqe = nullptr;
    int const waited = io_uring_wait_cqe(&ring, &cqe);
    if (waited == -EINTR) {
      continue;
    }
    if (waited < 0) {
      return waited;
    }
    count -= take(cqe->user_data, cqe->res);
    io_uring_cqe_seen(&ring, cqe);
  }
  return 0;
}

// Does the kernel know an operation: not refused as unknown or unsupported.
bool known(int result) {
  return result != -EINVAL && result != -EOPNOTSUPP && result != -ENOSYS && result != -EBADF && result != -EPERM;
}

}  // namespace

bool uring_works(char* why, std::size_t size) {
  io_uring ring{};
  int made = make_ring(ring);
  if (made < 0) {
    std::snprintf(why, size, "io_uring_setup: %s", std::strerror(-made));
    return false;
  }
  bool works = false;
  int const registered = io_uring_register_files_sparse(&ring, 1);
  if (registered < 0) {
    std::snprintf(why, size, "a sparse file table: %s", std::strerror(-registered));
  } else {
    char byte = 0;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    io_uring_prep_openat_direct(sqe, AT_FDCWD, "/", O_RDONLY, 0, 0);
    sqe->flags |= IOSQE_IO_LINK;
    sqe->user_data = open_step;
    sqe = io_uring_get_sqe(&ring);
    io_uring_prep_read(sqe, 0, &byte, 1, 0);
    sqe->flags |= IOSQE_FIXED_FILE;
    sqe->user_data = read_step;
    int results[2] = {0, 0};
    int const reaped = reap(ring, 2, [&](std::uint64_t step, int result) {
      results[step == open_step ? 0 : 1] = result;
      return 1U;
    });
    // The folder "/" opened, and its read refused as a folder's, or read.
    if (reaped < 0) {
      std::snprintf(why, size, "io_uring_enter: %s", std::strerror(-reaped));
    } else if (results[0] < 0 && !known(results[0])) {
      std::snprintf(why, size, "an open into the file table: %s", std::strerror(-results[0]));
    } else if (results[0] >= 0 && !known(results[1])) {
      std::snprintf(why, size, "a read on a direct descriptor: %s", std::strerror(-results[1]));
    } else {
      works = true;
    }
  }
  io_uring_queue_exit(&ring);
  return works;
}

void FreeUringReader::operator()(UringReader* reader) const {
  reader->~UringReader();
  std::free(reader);
}

UringReaderPointer UringReader::open() {
  void* const memory = std::malloc(sizeof(UringReader));
  if (memory == nullptr) {
    return nullptr;
  }
  UringReaderPointer reader(new (memory) UringReader);
  if (make_ring(reader->ring_) < 0) {
    return nullptr;
  }
  reader->ring_made_ = true;
  if (io_uring_register_files_sparse(&reader->ring_, Reader::most_at_once) < 0) {
    return nullptr;
  }
  // Mapped, not touched: a run of small files touches the first
  // pages of each buffer alone.
  static_assert(buffers_size % 4096 == 0);
  void* const buffers = ::mmap(nullptr, buffers_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffers == MAP_FAILED) {
    return nullptr;
  }
  reader->buffers_ = static_cast<unsigned char*>(buffers);
  return reader;
}

UringReader::~UringReader() {
  pnmval_checker_free(checker_);
  if (buffers_ != nullptr) {
    ::munmap(buffers_, buffers_size);
  }
  // Closes the files still in the table.
  if (ring_made_) {
    io_uring_queue_exit(&ring_);
  }
}

pnmval_checker* UringReader::checker(pnmval_rules rules) {
  if (checker_ != nullptr && checker_rules_ != rules) {
    pnmval_checker_free(checker_);
    checker_ = nullptr;
  }
  checker_rules_ = rules;
  if (checker_ == nullptr) {
    pnmval_checker_options options;
    pnmval_checker_options_init(&options);
    options.rules = rules;
    checker_ = pnmval_checker_new(&options);
  }
  return checker_;
}

void UringReader::read_on(std::size_t index, bool may_wait) {
  io_uring_sqe* const sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_read(sqe, static_cast<int>(index), buffers_ + Reader::most_at_once * first_size, buffer_size,
                     from_position);
  sqe->rw_flags = may_wait ? 0 : RWF_NOWAIT;
  may_wait_[index] = may_wait;
  sqe->flags |= IOSQE_FIXED_FILE;
  sqe->user_data = tag(index, read_step);
}

bool UringReader::feed(const unsigned char* bytes, std::size_t size, pnmval_result* result) {
  std::size_t used = 0;
  // An empty read is the file's end: the end decides what it needs to.
  if (size == 0) {
    pnmval_checker_finish(checker_, result);
    return false;
  }
  return pnmval_checker_feed(checker_, bytes, size, &used, result) == PNMVAL_NEED_MORE;
}

void UringReader::close_slot(std::size_t index) {
  io_uring_sqe* const sqe = io_uring_get_sqe(&ring_);
  io_uring_prep_close_direct(sqe, static_cast<unsigned>(index));
  sqe->user_data = close_tag;
  io_uring_submit(&ring_);
}

// The ring's open has made it a reader of the FIFO since: a writer may have
// come meanwhile, written and gone, its bytes held for that reader alone,
// and an open of the check's own would wait for the next writer. So this
// thread opens a reader of its own before the ring's is closed, which takes
// over what is there, and checks it as the threads' way does
// (Reader::check_fifo).
void UringReader::check_fifo(int folder, const char* base, std::size_t index, const char* name, pnmval_rules rules,
                             Reader& reader, pnmval_result* result) {
  int const fd = open_fifo(folder, base);
  close_slot(index);
  if (fd < 0) {
    // Gone, or no FIFO any more: the path entry words what it finds.
    reader.check_in_folder(name, rules, result);
    return;
  }
  reader.check_fifo(fd, rules, result);
  ::close(fd);
}

void UringReader::check(PathCheck* checks, std::size_t count, pnmval_rules rules, Reader& reader, Folders& folders,
                        Decided decided) {
  waited_ = false;
  // The claim in rounds of as many files as blocks of the size chosen
  // from the files before fit in the slots' blocks.
  sized_ = 0;
  std::size_t const per_round = Reader::most_at_once * first_size / block_;
  for (std::size_t first = 0; first < count; first += per_round) {
    round(checks + first, count - first < per_round ? count - first : per_round, first, rules, reader, folders,
          decided);
  }
  choose_block();
}

void UringReader::choose_block() {
  if (sized_ == 0) {
    return;
  }
  // The size that three files in four of the claim's needed at most (the
  // bytes their checks took), rounded up to a power of two: a file that
  // its first read holds is decided in one round, one read.
  std::uint32_t* const end = sizes_ + sized_;
  std::uint32_t* const at = sizes_ + (sized_ * 3) / 4;
  std::nth_element(sizes_, at, end);
  std::size_t block = first_size;
  while (block < *at && block < largest_block) {
    block *= 2;
  }
  block_ = block;
}

bool UringReader::reap_step(unsigned asked, Reader& reader) {
  return reap(ring_, asked, [this, &reader](std::uint64_t tagged, int result) {
           if (tagged == close_tag) {
             return 0U;  // a close of the round before
           }
           File& file = files_[tagged >> 2];
           switch (tagged & 3U) {
             case open_step:
               file.opened = result;
               break;
             case regular_step:
               file.regular = result;
               break;
             default:
               file.read = result;
               if (result > 0) {
                 reader.count_read(static_cast<std::uint64_t>(result));
               }
               break;
           }
           return 1U;
         }) == 0;
}

void UringReader::round(PathCheck* checks, std::size_t count, std::size_t first, pnmval_rules rules, Reader& reader,
                        Folders& folders, Decided decided) {
  if (broken_) {
    for (std::size_t i = 0; i < count; ++i) {
      pnmval_check_path(checks[i].name, rules, checks[i].result);
      decided(first + i);
    }
    return;
  }
  // Each slot's file is the last one opened there until the next open into
  // it replaces it: no close is asked for, but for a FIFO or a terminal,
  // closed once it is checked.
  for (std::size_t i = 0; i < count; ++i) {
    files_[i] = File{pending, pending, pending};
    const char* base = nullptr;
    // The kernel takes the folder's descriptor when it runs the open: the
    // first file of the round may change the folder, the others are opened
    // by their whole name when they lie elsewhere.
    int const folder = folders.folder_of(checks[i].name, &base, i == 0);
    io_uring_sqe* const sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_openat_direct(sqe, folder, base, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, static_cast<unsigned>(i));
    sqe->user_data = tag(i, open_step);
  }
  bool reaped = reap_step(static_cast<unsigned>(count), reader);
  unsigned queued = 0;
  for (std::size_t i = 0; reaped && i < count; ++i) {
    if (files_[i].opened >= 0) {
      ++queued;
      io_uring_sqe* const sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_read(sqe, static_cast<int>(i), &test_byte_, 0, from_position);
      sqe->rw_flags = uncached;
      sqe->flags |= IOSQE_FIXED_FILE;
      sqe->user_data = tag(i, regular_step);
    }
  }
  reaped = reaped && reap_step(queued, reader);
  queued = 0;
  for (std::size_t i = 0; reaped && i < count; ++i) {
    if (files_[i].opened >= 0 && files_[i].regular >= 0) {
      ++queued;
      io_uring_sqe* const sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_read(sqe, static_cast<int>(i), buffers_ + i * block_, static_cast<unsigned>(block_), from_position);
      sqe->rw_flags = RWF_NOWAIT;
      sqe->flags |= IOSQE_FIXED_FILE;
      sqe->user_data = tag(i, read_step);
    }
  }
  reaped = reaped && reap_step(queued, reader);
  // Files whose check needs more than their first read: read on below.
  bool reading[Reader::most_at_once] = {};
  // Those given to the path entry: not opened or not read through the
  // ring, or the ring failed. A ring that failed may still hold this
  // round's completions: it is not used again.
  bool by_path[Reader::most_at_once] = {};
  for (std::size_t i = 0; i < count; ++i) {
    File const& file = files_[i];
    pnmval_result* const result = checks[i].result;
    if (!reaped) {
      by_path[i] = true;
    } else if ((file.opened == pending || file.opened >= 0) && file.regular != pending && file.regular < 0) {
      // Opened, and refused by the test: asked its type.
      struct statx status {};
      const char* base = nullptr;
      int const folder = folders.folder_of(checks[i].name, &base, false);
      bool const known = ::statx(folder, base, AT_NO_AUTOMOUNT, STATX_TYPE, &status) == 0;
      if (known && (S_ISREG(status.stx_mode) || S_ISBLK(status.stx_mode))) {
        // Read from its start, nothing of it read yet.
        files_[i].read = 0;
        may_wait_[i] = true;
        reading[i] = true;
      } else if (known && !S_ISDIR(status.stx_mode) && !S_ISREG(status.stx_mode) && !S_ISBLK(status.stx_mode)) {
        // A FIFO, a terminal: nothing of it has been read. Checked by
        // descriptor in this thread's table, as it is read once.
        if (S_ISFIFO(status.stx_mode)) {
          check_fifo(folder, base, i, checks[i].name, rules, reader, result);
        } else {
          reader.check_in_folder(checks[i].name, rules, result);
          close_slot(i);
        }
        decided(first + i);
      } else {
        by_path[i] = true;  // a folder: the path entry words its read's failure
      }
    } else if (file.read < 0 && !not_now(file.read)) {
      // Not opened (the path entry words why), or the read failed: an
      // error of the disk, which the path entry meets again and words; no
      // byte of its check has been fed.
      by_path[i] = true;
    } else {
      // Read (none of it, where the read would have waited for the disk):
      // fed to the checker below, which decides from the bytes it needs.
      may_wait_[i] = not_now(file.read);
      if (not_now(file.read)) {
        files_[i].read = 0;
        waited_ = true;
      }
      reading[i] = true;
    }
    if (!reading[i]) {
      continue;
    }
    // The file's first read is fed to the ring's checker, which decides
    // most files from it: a check decides once it has the bytes it needs
    // (a binary image's last sample), so no read that finds the file's end
    // is waited for. A file whose check needs more is read on, each read
    // into the ring's one buffer and fed to its file's check as it
    // completes, the next queued while the check needs more, and an empty
    // read its end: the bytes are copied into 128 KiB that stay in the
    // processor's cache, not into a buffer a file. The files are taken in
    // their order, each decided before the next, so that its record can be
    // written as its check ends (a FIFO after it waits for its writer).
    if (checker(rules) == nullptr) {
      reading[i] = false;
      by_path[i] = true;  // no memory for a checker: the path entry's block is the thread's
      continue;
    }
    pnmval_checker_reset(checker_);
    // The bytes the file's check took, which choose the next claim's block.
    std::uint64_t bytes = file.read > 0 ? static_cast<std::uint64_t>(file.read) : 0;
    // An empty first read, allowed not to wait, is the file's end.
    if ((file.read > 0 || !may_wait_[i]) &&
        !feed(buffers_ + i * block_, static_cast<std::size_t>(file.read), checks[i].result)) {
      reading[i] = false;
      decided(first + i);
    }
    while (reading[i]) {
      read_on(i, may_wait_[i]);
      int got = pending;
      int submitted = 0;
      do {
        submitted = io_uring_submit_and_wait(&ring_, 1);
      } while (submitted == -EINTR);
      reaped = submitted >= 0;
      while (reaped && got == pending) {
        io_uring_cqe* cqe = nullptr;
        int const waited = io_uring_wait_cqe(&ring_, &cqe);
        if (waited == -EINTR) {
          continue;
        }
        if (waited < 0) {
          reaped = false;
          break;
        }
        if (cqe->user_data == tag(i, read_step)) {
          got = cqe->res;
          if (got > 0) {
            reader.count_read(static_cast<std::uint64_t>(got));
          }
        }
        io_uring_cqe_seen(&ring_, cqe);  // or a close's, which nothing waits for
      }
      if (!reaped) {
        break;
      }
      // What was read is fed, an empty read as the end. A read that would
      // have waited for the disk read nothing, and is asked again, allowed
      // to wait.
      bool const later = !may_wait_[i] && not_now(got);
      bool more = true;
      bool failed = false;
      if (got >= 0) {
        bytes += static_cast<std::uint64_t>(got);
        more = feed(buffers_ + Reader::most_at_once * first_size, static_cast<std::size_t>(got), checks[i].result);
      } else if (!later) {
        failed = true;
        more = false;
      }
      may_wait_[i] = later;
      waited_ = waited_ || later;
      if (more) {
        continue;
      }
      // Decided; or a read failed on the way, and the path entry reads the
      // file again and words the failure where its check meets it.
      reading[i] = false;
      if (failed) {
        by_path[i] = true;
      } else {
        decided(first + i);
      }
    }
    sizes_[sized_++] = bytes < UINT32_MAX ? static_cast<std::uint32_t>(bytes) : UINT32_MAX;
  }
  broken_ = !reaped;
  for (std::size_t i = 0; i < count; ++i) {
    if (by_path[i] || reading[i]) {
      pnmval_check_path(checks[i].name, rules, checks[i].result);
      decided(first + i);
    }
  }
}

}  // namespace engine
