// What the calling thread's checks of descriptors have read, counted as the
// reads return: the check of a descriptor, a name or a path (the stateless
// entries and a checker's pnmval_checker_check_fd), not the bytes a caller
// feeds or hands over in memory, which are the caller's to count. For the
// batch engine's count of the bytes a run has read (its progress line's
// bytes a second): no system call of its own.
#pragma once

#include <cstdint>

namespace pnmval_library {

std::uint64_t bytes_read_on_thread();

}  // namespace pnmval_library
