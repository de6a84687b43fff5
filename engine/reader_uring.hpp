// The io_uring way of reading (reader.hpp): one ring a thread, its own
// table of direct descriptors, up to Reader::most_at_once files in flight.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/reader.hpp"
#include "pnmval.h"

#if PNMVAL_HAVE_LIBURING
#include <liburing.h>
#endif

namespace engine {

// Whether this process may read through io_uring with direct descriptors:
// a ring made, a sparse file table registered, one open into it and one
// read on the slot. Else false, and `why` (of `size` bytes) says what
// failed. Nothing is allocated: a run short of memory comes here too.
bool uring_works(char* why, std::size_t size);

class UringReader {
 public:
  // A ring for the calling thread, or null when it cannot be made.
  static UringReaderPointer open();
  UringReader(const UringReader&) = delete;
  UringReader& operator=(const UringReader&) = delete;
  ~UringReader();

  // Each of `count` files, read through the ring; what is not a regular
  // file is given to `reader`'s check_in_folder.
  void check(PathCheck* checks, std::size_t count, pnmval_rules rules, Reader& reader, Folders& folders,
             Decided decided);
  // Whether a read of the last check() would have waited for the disk.
  bool waited() const { return waited_; }

 private:
  UringReader() = default;
  bool waited_ = false;
#if PNMVAL_HAVE_LIBURING
  // A file's first read, into the slot's block, fed to the ring's checker:
  // a file that it holds whole is decided from it (a 64 x 64 RGB image is
  // 12 KiB). A larger one is read on in reads of buffer_size into the
  // ring's one buffer. Mapped, not touched: a read touches the pages
  // it fills, so a run of small files touches a page or two of each block.
  // The claim is read in rounds: the slots' blocks, most_at_once of
  // first_size, hold as many first reads at once as fit of the block
  // chosen, from first_size to largest_block, for each claim from the
  // sizes of the files of the claim before (choose_block): a file that its
  // first read holds takes one read, and the blocks stay within the
  // processor's cache.
  static constexpr std::size_t first_size = std::size_t{16} * 1024;
  static constexpr std::size_t largest_block = std::size_t{256} * 1024;
  static constexpr std::size_t buffer_size = std::size_t{128} * 1024;
  static constexpr std::size_t buffers_size = Reader::most_at_once * first_size + buffer_size;
  struct File {
    int opened;  // each step's result: >= 0, or -errno; INT_MIN until known
    int regular;
    int read;
  };
  // Feeds a read's bytes to the slot's check (none: the end): false once
  // it has decided, its result in `result`.
  bool feed(const unsigned char* bytes, std::size_t size, pnmval_result* result);
  // Up to `count` files of the claim from its `first` on, one round.
  void round(PathCheck* checks, std::size_t count, std::size_t first, pnmval_rules rules, Reader& reader,
             Folders& folders, Decided decided);
  // Waits for the completions of the `asked` entries of a round's step
  // (the opens, the tests or the first reads), each result kept in its
  // file's File. False when the ring fails.
  bool reap_step(unsigned asked, Reader& reader);
  // The block for the next claim's first reads, from sizes_.
  void choose_block();
  // Queues the file's next read; `may_wait`: allowed to wait for the disk.
  void read_on(std::size_t index, bool may_wait);
  // Closes the slot's file, without waiting for the close.
  void close_slot(std::size_t index);
  // Checks the FIFO at `base` in `folder` that the ring has opened into the
  // slot, from a reader of this thread's own made before the ring's is
  // closed.
  void check_fifo(int folder, const char* base, std::size_t index, const char* name, pnmval_rules rules, Reader& reader,
                  pnmval_result* result);
  // The ring's checker, made at its first use (the files read on are
  // checked one after the other); null when it cannot be.
  pnmval_checker* checker(pnmval_rules rules);

  io_uring ring_{};
  bool ring_made_ = false;
  bool broken_ = false;
  unsigned char* buffers_ = nullptr;  // most_at_once blocks of first_size, then the buffer
  File files_[Reader::most_at_once]{};
  unsigned char test_byte_ = 0;  // where the test's read of no bytes points
  bool may_wait_[Reader::most_at_once]{};
  std::size_t block_ = first_size;  // each first read's size and block
  // The bytes each check of the claim read through the ring took.
  std::uint32_t sizes_[Reader::most_at_once]{};
  std::size_t sized_ = 0;  // the file's next read may wait for the disk
  pnmval_checker* checker_ = nullptr;
  pnmval_rules checker_rules_ = PNMVAL_RULES_STANDARD;
#endif
};

}  // namespace engine
