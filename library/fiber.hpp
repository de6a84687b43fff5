// A check on a stack of its own: the checker of an input fed in pieces runs
// on it, and hands control back to the caller each time it needs the next
// piece, where it stands in its own frames.
//
// One fiber runs one function, which never returns: it ends by yielding
// for the last time, and the fiber is started afresh for the next check.
// Only its owner's thread resumes it, and only from outside it. The jump of
// the library's error exit stays within the fiber's stack: the check's
// setjmp is on it too.
//
// On x86-64 a switch saves the six callee-saved registers and the stack
// pointer, and loads the other side's: a few nanoseconds, with no system
// call. Its CFI describes what it pushed, and the fiber's first frame finds
// the caller's suspended one, so that a debugger or a profiler that unwinds
// by CFI goes from the check through the switch into the caller of
// fiber_resume. Elsewhere, and on x86-64 where the thread runs with a
// shadow stack (CET), the C library's ucontext functions do it, which also
// save and restore the signal mask (one sigprocmask call each way), and,
// under a shadow stack, keep one for the fiber (library/fiber.cpp says
// why). Under valgrind the stack is registered as one, so that a switch
// is not taken for a wild move of the stack pointer.
//
// Threads. A fiber belongs to no thread: between two calls its owner may
// hand it to another thread (with the ordering of memory that any handing
// over of data between threads needs, a mutex or a queue), which then
// resumes it, and a check started on one thread may go on on another.
// What holds then:
// - The calls on one fiber never overlap: fiber_start, fiber_resume and
//   fiber_free are made by one thread at a time, and a fiber_yield returns
//   into the fiber_resume of the thread that resumed it.
// - While it runs, the fiber runs on the thread that resumed it: what the
//   check reads of its thread (thread-local data, errno, the thread's
//   block of a descriptor's check) is that thread's, and nothing the check
//   keeps across a yield is (no pointer to thread-local data, no errno).
// - The signal mask: on the assembly switch the check runs with the mask of
//   the thread that resumed it; by the ucontext functions with the mask
//   that the thread that started it had then (getcontext's, which each
//   yield saves again and each resume puts back: the check never changes
//   it), and the resuming thread gets its own back at the yield.
// - Whether a shadow stack is in use is decided when the fiber is started,
//   and holds for that check on whichever thread resumes it: the process's
//   threads all run with one or all without.
#pragma once

#include <ucontext.h>

#include <cstddef>

namespace pnmval_internal {

struct fiber {
#if defined(__x86_64__)
  // First: the CFI of the fiber's first frame finds the caller's suspended
  // frame through it, at offset 0 (library/fiber.cpp).
  void* caller_stack_pointer = nullptr;
  void* own_stack_pointer = nullptr;
  // Started under a shadow stack: switched by the ucontext functions, and
  // the shadow stack that makecontext mapped for it, freed at the next
  // start and by fiber_free.
  bool by_context = false;
  void* shadow_stack = nullptr;
  std::size_t shadow_stack_size = 0;
#endif
  void (*run)(fiber* self) = nullptr;
  void* owner = nullptr;             // what `run` works for
  unsigned char* mapping = nullptr;  // the stack, a guard page below it
  std::size_t mapping_size = 0;
  ucontext_t own_context;
  ucontext_t caller_context;
  // For AddressSanitizer, which must be told of each switch of stacks.
  const void* caller_stack_bottom = nullptr;
  std::size_t caller_stack_size = 0;
  void* fake_stack = nullptr;
  // Valgrind's number for the stack, where valgrind runs the process.
  unsigned valgrind_stack = 0;
};

// Maps the stack (`stack_size` bytes, and a guard page); false when it
// cannot be mapped.
bool fiber_make(fiber* self, std::size_t stack_size);
void fiber_free(fiber* self);
// Prepares the fiber to run `run` from its start at the next resume.
void fiber_start(fiber* self, void (*run)(fiber* self));
// From the caller: runs the fiber until it yields.
void fiber_resume(fiber* self);
// From the fiber: hands control back to the caller, until the next resume.
// `last`: the fiber is never resumed again.
void fiber_yield(fiber* self, bool last);

}  // namespace pnmval_internal
