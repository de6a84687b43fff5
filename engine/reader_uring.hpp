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

  void check(PathCheck* checks, std::size_t count, pnmval_rules rules, Folders& folders);

 private:
  UringReader() = default;
#if PNMVAL_HAVE_LIBURING
  // The bytes of a file's first read: a file that holds fewer is checked
  // from them.
  static constexpr std::size_t block_size = 8192;
  struct File {
    int opened;  // each step's result: >= 0, or -errno; INT_MIN until known
    int advised;
    int read;
    int after;  // the read past what the first one brought: 0 at the end
  };
  io_uring ring_{};
  bool ring_made_ = false;
  bool broken_ = false;
  bool skip_successes_ = false;
  unsigned char* blocks_ = nullptr;  // most_at_once blocks of block_size
  File files_[Reader::most_at_once]{};
  unsigned char after_[Reader::most_at_once]{};
#endif
};

}  // namespace engine
