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
// call. Elsewhere the C library's ucontext
// functions do it, which also save and restore the signal mask (one
// sigprocmask call each way).
#pragma once

#include <cstddef>

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace pnmval_internal {

struct fiber {
  void (*run)(fiber* self) = nullptr;
  void* owner = nullptr;             // what `run` works for
  unsigned char* mapping = nullptr;  // the stack, a guard page below it
  std::size_t mapping_size = 0;
#if defined(__x86_64__)
  void* own_stack_pointer = nullptr;
  void* caller_stack_pointer = nullptr;
#else
  ucontext_t own_context;
  ucontext_t caller_context;
#endif
  // For AddressSanitizer, which must be told of each switch of stacks.
  const void* caller_stack_bottom = nullptr;
  std::size_t caller_stack_size = 0;
  void* fake_stack = nullptr;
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
