#include "library/fiber.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PNMVAL_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PNMVAL_FIBER_ASAN 1
#endif
#if defined(PNMVAL_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace pnmval_internal {

namespace {

// Before a switch, for AddressSanitizer: the stack about to run.
void before_switch(void** fake_stack, const void* bottom, std::size_t size) {
#if defined(PNMVAL_FIBER_ASAN)
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack;
  (void)bottom;
  (void)size;
#endif
}

// After a switch: the stack left behind.
void after_switch(void* fake_stack, const void** bottom, std::size_t* size) {
#if defined(PNMVAL_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack;
  (void)bottom;
  (void)size;
#endif
}

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// A stack started afresh: the redzones that AddressSanitizer marked in the
// frames of a check given up there are cleared.
void forget_frames(fiber* self) {
#if defined(PNMVAL_FIBER_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(self->mapping, self->mapping_size);
#else
  (void)self;
#endif
}

// Where a fiber starts: it notes the caller's stack, then runs.
void fiber_entry(fiber* self) {
  after_switch(nullptr, &self->caller_stack_bottom, &self->caller_stack_size);
  self->run(self);
}

}  // namespace

#if defined(__x86_64__)

// pnmval_switch_stack(save, load): pushes the callee-saved registers,
// stores the stack pointer in *save, loads `load` and pops the other side's.
// The SSE and x87 control words are the thread's, not a stack's: both sides
// run with the thread's, and the checker never changes them. A fresh stack returns into the start routine, which
// calls the fiber's function (in %r12) with the fiber (in %r13).
extern "C" void pnmval_switch_stack(void** save, void* load);
extern "C" void pnmval_fiber_start_routine();
asm(R"(
  .text
  .p2align 4
  .globl pnmval_switch_stack
  .hidden pnmval_switch_stack
  .type pnmval_switch_stack, @function
pnmval_switch_stack:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size pnmval_switch_stack, .-pnmval_switch_stack

  .p2align 4
  .globl pnmval_fiber_start_routine
  .hidden pnmval_fiber_start_routine
  .type pnmval_fiber_start_routine, @function
pnmval_fiber_start_routine:
  .cfi_startproc
  .cfi_undefined %rip
  movq %r13, %rdi
  callq *%r12
  ud2
  .cfi_endproc
  .size pnmval_fiber_start_routine, .-pnmval_fiber_start_routine
)");

void fiber_start(fiber* self, void (*run)(fiber* self)) {
  self->run = run;
  forget_frames(self);
  auto top = reinterpret_cast<std::uintptr_t>(self->mapping + self->mapping_size);
  top &= ~static_cast<std::uintptr_t>(15);
  // What pnmval_switch_stack pops, lowest first: r15, r14, r13, r12, rbx,
  // rbp, and the address it returns to. After that return the stack
  // pointer is 16-byte aligned, as before a call.
  auto* const frame = reinterpret_cast<std::uint64_t*>(top - 72);
  frame[0] = 0;                                              // r15
  frame[1] = 0;                                              // r14
  frame[2] = reinterpret_cast<std::uint64_t>(self);          // r13
  frame[3] = reinterpret_cast<std::uint64_t>(&fiber_entry);  // r12
  frame[4] = 0;                                              // rbx
  frame[5] = 0;                                              // rbp
  frame[6] = reinterpret_cast<std::uint64_t>(&pnmval_fiber_start_routine);
  self->own_stack_pointer = frame;
}

void fiber_resume(fiber* self) {
  void* fake_stack = nullptr;
  before_switch(&fake_stack, self->mapping, self->mapping_size);
  pnmval_switch_stack(&self->caller_stack_pointer, self->own_stack_pointer);
  after_switch(fake_stack, nullptr, nullptr);
}

void fiber_yield(fiber* self, bool last) {
  before_switch(last ? nullptr : &self->fake_stack, self->caller_stack_bottom, self->caller_stack_size);
  pnmval_switch_stack(&self->own_stack_pointer, self->caller_stack_pointer);
  after_switch(self->fake_stack, &self->caller_stack_bottom, &self->caller_stack_size);
}

#else

namespace {

// makecontext passes int arguments only: the fiber being started is handed
// over here, on the thread that starts it.
thread_local fiber* starting = nullptr;

void start_routine() { fiber_entry(starting); }

}  // namespace

void fiber_start(fiber* self, void (*run)(fiber* self)) {
  self->run = run;
  forget_frames(self);
  getcontext(&self->own_context);
  self->own_context.uc_stack.ss_sp = self->mapping;
  self->own_context.uc_stack.ss_size = self->mapping_size;
  self->own_context.uc_link = nullptr;
  makecontext(&self->own_context, start_routine, 0);
}

void fiber_resume(fiber* self) {
  void* fake_stack = nullptr;
  starting = self;
  before_switch(&fake_stack, self->mapping, self->mapping_size);
  swapcontext(&self->caller_context, &self->own_context);
  after_switch(fake_stack, nullptr, nullptr);
}

void fiber_yield(fiber* self, bool last) {
  before_switch(last ? nullptr : &self->fake_stack, self->caller_stack_bottom, self->caller_stack_size);
  swapcontext(&self->own_context, &self->caller_context);
  after_switch(self->fake_stack, &self->caller_stack_bottom, &self->caller_stack_size);
}

#endif

bool fiber_make(fiber* self, std::size_t stack_size) {
  std::size_t const page = page_size();
  std::size_t const size = (stack_size + page - 1) / page * page + page;
  void* const mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) {
    return false;
  }
  // The guard page: a stack that overflows faults there.
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, size);
    return false;
  }
  self->mapping = static_cast<unsigned char*>(mapping) + page;
  self->mapping_size = size - page;
  return true;
}

void fiber_free(fiber* self) {
  if (self->mapping != nullptr) {
    std::size_t const page = page_size();
    munmap(self->mapping - page, self->mapping_size + page);
    self->mapping = nullptr;
  }
}

}  // namespace pnmval_internal
