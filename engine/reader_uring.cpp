#include "engine/reader_uring.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

namespace {

// Each file takes four entries linked in order: the open into slot i; a
// no-op advice on it, which fails (ESPIPE) on a FIFO before anything is read
// from it; the read of its first block from the file's position, 0, which
// moves that position on; and a read of one byte from there, which finds
// nothing exactly when the first read reached the end. A failed step cancels
// those after it, but a short read is no failure: the first read's link is
// a hard one.
enum Step : unsigned { open_step, advise_step, read_step, after_step };
constexpr unsigned ring_entries = 4 * Reader::most_at_once;

// A read from the file's position, which it moves on.
constexpr std::uint64_t from_position = ~std::uint64_t{0};

std::uint64_t tag(std::size_t index, Step step) { return (std::uint64_t{index} << 2) | step; }

// The ring's flags: one thread submits and reaps, and the kernel's work on
// completions waits until that thread asks for them. A kernel that refuses
// them gets a plain ring.
int make_ring(io_uring& ring, unsigned* features = nullptr) {
  io_uring_params params{};
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  int made = io_uring_queue_init_params(ring_entries, &ring, &params);
  if (made == -EINVAL) {
    params = io_uring_params{};
    made = io_uring_queue_init_params(ring_entries, &ring, &params);
  }
  if (features != nullptr) {
    *features = params.features;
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
  unsigned features = 0;
  if (make_ring(reader->ring_, &features) < 0) {
    return nullptr;
  }
  // Where the kernel can leave out the completions of steps that succeed,
  // only those of the reads come for a file whose open and advice succeed.
  reader->skip_successes_ = (features & IORING_FEAT_CQE_SKIP) != 0;
  reader->ring_made_ = true;
  if (io_uring_register_files_sparse(&reader->ring_, Reader::most_at_once) < 0) {
    return nullptr;
  }
  void* const blocks =
      ::mmap(nullptr, Reader::most_at_once * block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (blocks == MAP_FAILED) {
    return nullptr;
  }
  reader->blocks_ = static_cast<unsigned char*>(blocks);
  return reader;
}

UringReader::~UringReader() {
  if (blocks_ != nullptr) {
    ::munmap(blocks_, Reader::most_at_once * block_size);
  }
  // Closes the files still in the table.
  if (ring_made_) {
    io_uring_queue_exit(&ring_);
  }
}

void UringReader::check(PathCheck* checks, std::size_t count, pnmval_rules rules, Folders& folders) {
  if (broken_) {
    for (std::size_t i = 0; i < count; ++i) {
      pnmval_check_path(checks[i].name, rules, checks[i].result);
    }
    return;
  }
  // Each slot's file is the last one opened there until the next open into
  // it replaces it: no close is asked for.
  auto const skip = static_cast<std::uint8_t>(skip_successes_ ? IOSQE_CQE_SKIP_SUCCESS : 0);
  for (std::size_t i = 0; i < count; ++i) {
    files_[i] = File{pending, pending, pending, pending};
    auto const slot = static_cast<unsigned>(i);
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    const char* base = nullptr;
    // The kernel takes the folder's descriptor when it runs the open: the
    // first file of the round may change the folder, the others are opened
    // by their whole name when they lie elsewhere.
    int const folder = folders.folder_of(checks[i].name, &base, i == 0);
    io_uring_prep_openat_direct(sqe, folder, base, O_RDONLY, 0, slot);
    sqe->flags |= IOSQE_IO_LINK | skip;
    sqe->user_data = tag(i, open_step);
    sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_fadvise(sqe, static_cast<int>(slot), 0, 0, POSIX_FADV_NORMAL);
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK | skip;
    sqe->user_data = tag(i, advise_step);
    sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_read(sqe, static_cast<int>(slot), blocks_ + i * block_size, block_size, from_position);
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->user_data = tag(i, read_step);
    sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_read(sqe, static_cast<int>(slot), &after_[i], 1, from_position);
    sqe->flags |= IOSQE_FIXED_FILE;
    sqe->user_data = tag(i, after_step);
  }
  // A file is done once every completion of its steps has come. Without
  // the successes left out, that is four. With them, the kernel posts the
  // completion of the step that failed and none of the steps it cancelled;
  // the two reads' come when the open and the advice succeeded.
  auto const done = [this](const File& file) {
    if (!skip_successes_) {
      return file.opened != pending && file.advised != pending && file.read != pending && file.after != pending;
    }
    return file.opened != pending || file.advised != pending || (file.read != pending && file.after != pending);
  };
  auto const take = [this, &done](std::uint64_t tagged, int result) {
    File& file = files_[tagged >> 2];
    bool const was_done = done(file);
    switch (tagged & 3U) {
      case open_step:
        file.opened = result;
        break;
      case advise_step:
        file.advised = result;
        break;
      case read_step:
        file.read = result;
        break;
      default:
        file.after = result;
        break;
    }
    return !was_done && done(file) ? 1U : 0U;
  };
  bool const reaped = reap(ring_, static_cast<unsigned>(count), take) == 0;
  // A ring that failed may still hold this round's completions: it is not
  // used again.
  broken_ = !reaped;
  for (std::size_t i = 0; i < count; ++i) {
    File const& file = files_[i];
    // The open and the advice succeeded when the read did.
    if (reaped && file.read >= 0 && file.after == 0) {
      pnmval_check_memory(blocks_ + i * block_size, static_cast<std::size_t>(file.read), rules, checks[i].result);
    } else {
      // Larger than a block, not a regular file, or not opened or read:
      // the path entry reads it as it reads every file, and words its
      // failures.
      pnmval_check_path(checks[i].name, rules, checks[i].result);
    }
  }
}

}  // namespace engine
