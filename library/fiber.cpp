#include "library/fiber.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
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

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define PNMVAL_FIBER_VALGRIND 1
#endif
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

namespace {

// The ucontext way: makecontext passes int arguments only, so the fiber
// being started is handed over here, on the thread that starts it.
thread_local fiber* starting = nullptr;

void start_routine() { fiber_entry(starting); }

void start_by_context(fiber* self) {
  getcontext(&self->own_context);
  self->own_context.uc_stack.ss_sp = self->mapping;
  self->own_context.uc_stack.ss_size = self->mapping_size;
  self->own_context.uc_link = nullptr;
  makecontext(&self->own_context, start_routine, 0);
}

void resume_by_context(fiber* self) {
  starting = self;
  swapcontext(&self->caller_context, &self->own_context);
}

void yield_by_context(fiber* self) { swapcontext(&self->own_context, &self->caller_context); }

}  // namespace

#if defined(__x86_64__)

// Shadow stacks (CET). Where the thread runs with one, every `ret` must
// return to the address that the matching `call` pushed on it, and
// pnmval_switch_stack's `ret` does not: into a fresh fiber it returns to an
// address no call pushed, and later into the frames of the other stack,
// whose calls were pushed on another shadow stack. The processor would end
// the process there. So a fiber started under a shadow stack is switched by
// the C library's ucontext functions instead: the C library that enabled
// shadow stacks (only one that knows them does) gives the context made by
// makecontext a shadow stack of its own and switches shadow stacks in
// swapcontext, with the restore tokens the processor checks. makecontext
// maps that shadow stack and nothing unmaps it, so the fiber keeps its
// place and size, and unmaps it when started again and when freed, while
// the caller's shadow stack is the one in use. The object keeps the
// compiler's SHSTK marking, which this makes true; the assembly switch,
// taken only where no shadow stack is in use, is marked IBT by its
// `endbr64` (a no-op where indirect branch tracking is off).
//
// Whether one is in use: rdsspq reads the shadow stack pointer, and is a
// no-op, leaving its register as it was (0 here), on a processor without
// CET and wherever shadow stacks are not enabled.
bool shadow_stack_active() {
  std::uint64_t pointer = 0;
  asm volatile("rdsspq %0" : "+r"(pointer));
  return pointer != 0;
}

// pnmval_switch_stack(save, load): pushes the callee-saved registers,
// stores the stack pointer in *save, loads `load` and pops the other side's.
// The SSE and x87 control words are the thread's, not a stack's: both sides
// run with the thread's, and the checker never changes them. Its CFI
// describes each push and pop: the other side's frame, pushed by this same
// code, is described by the same rules once the stack pointer is loaded.
//
// A fresh stack returns into pnmval_fiber_start_routine, just past its
// first byte (a `nop`, so that an unwinder, which looks up the byte before
// a return address, finds the routine's own CFI), which calls the fiber's
// function (in %r12) with the fiber (in %r13). The routine's CFI finds the
// caller of fiber_resume, suspended in pnmval_switch_stack while the fiber
// runs: its stack pointer is the fiber's caller_stack_pointer (at offset 0
// of the fiber, whose address stays in %r13, callee-saved, for as long as
// the routine's frame lives), and above it the six registers and the
// return address that pnmval_switch_stack pushed. So a backtrace from
// inside a fed check runs on into pnmval_checker_feed and its caller.
static_assert(offsetof(fiber, caller_stack_pointer) == 0);
extern "C" void pnmval_switch_stack(void** save, void* load);
extern "C" char pnmval_fiber_start_return[];
asm(R"(
  .text
  .p2align 4
  .globl pnmval_switch_stack
  .hidden pnmval_switch_stack
  .type pnmval_switch_stack, @function
pnmval_switch_stack:
  .cfi_startproc
  endbr64
  pushq %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbp, 0
  pushq %rbx
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbx, 0
  pushq %r12
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r12, 0
  pushq %r13
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r13, 0
  pushq %r14
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r14, 0
  pushq %r15
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r15, 0
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  popq %r15
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r15
  popq %r14
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r14
  popq %r13
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r13
  popq %r12
  .cfi_adjust_cfa_offset -8
  .cfi_restore %r12
  popq %rbx
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbx
  popq %rbp
  .cfi_adjust_cfa_offset -8
  .cfi_restore %rbp
  ret
  .cfi_endproc
  .size pnmval_switch_stack, .-pnmval_switch_stack

  .p2align 4
  .globl pnmval_fiber_start_routine
  .hidden pnmval_fiber_start_routine
  .globl pnmval_fiber_start_return
  .hidden pnmval_fiber_start_return
  .type pnmval_fiber_start_routine, @function
pnmval_fiber_start_routine:
  .cfi_startproc
  # CFA = *(%r13 + 0) + 56: DW_CFA_def_cfa_expression, 5 bytes,
  # DW_OP_breg13 0, DW_OP_deref, DW_OP_plus_uconst 56.
  .cfi_escape 0x0f, 0x05, 0x7d, 0x00, 0x06, 0x23, 0x38
  .cfi_offset %rip, -8
  .cfi_offset %rbp, -16
  .cfi_offset %rbx, -24
  .cfi_offset %r12, -32
  .cfi_offset %r13, -40
  .cfi_offset %r14, -48
  .cfi_offset %r15, -56
  nop
pnmval_fiber_start_return:
  movq %r13, %rdi
  callq *%r12
  ud2
  .cfi_endproc
  .size pnmval_fiber_start_routine, .-pnmval_fiber_start_routine
)");

namespace {

void forget_shadow_stack(fiber* self) {
  if (self->shadow_stack != nullptr) {
    munmap(self->shadow_stack, self->shadow_stack_size);
    self->shadow_stack = nullptr;
    self->shadow_stack_size = 0;
  }
}

}  // namespace

void fiber_start(fiber* self, void (*run)(fiber* self)) {
  self->run = run;
  forget_frames(self);
  forget_shadow_stack(self);
  self->by_context = shadow_stack_active();
  if (self->by_context) {
    start_by_context(self);
    // Where makecontext put the fiber's shadow stack: its base and size.
    self->shadow_stack = reinterpret_cast<void*>(self->own_context.__ssp[1]);
    self->shadow_stack_size = static_cast<std::size_t>(self->own_context.__ssp[2]);
    return;
  }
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
  frame[6] = reinterpret_cast<std::uint64_t>(pnmval_fiber_start_return);
  self->own_stack_pointer = frame;
}

void fiber_resume(fiber* self) {
  void* fake_stack = nullptr;
  before_switch(&fake_stack, self->mapping, self->mapping_size);
  if (self->by_context) {
    resume_by_context(self);
  } else {
    pnmval_switch_stack(&self->caller_stack_pointer, self->own_stack_pointer);
  }
  after_switch(fake_stack, nullptr, nullptr);
}

void fiber_yield(fiber* self, bool last) {
  before_switch(last ? nullptr : &self->fake_stack, self->caller_stack_bottom, self->caller_stack_size);
  if (self->by_context) {
    yield_by_context(self);
  } else {
    pnmval_switch_stack(&self->own_stack_pointer, self->caller_stack_pointer);
  }
  after_switch(self->fake_stack, &self->caller_stack_bottom, &self->caller_stack_size);
}

#else

void fiber_start(fiber* self, void (*run)(fiber* self)) {
  self->run = run;
  forget_frames(self);
  start_by_context(self);
}

void fiber_resume(fiber* self) {
  void* fake_stack = nullptr;
  before_switch(&fake_stack, self->mapping, self->mapping_size);
  resume_by_context(self);
  after_switch(fake_stack, nullptr, nullptr);
}

void fiber_yield(fiber* self, bool last) {
  before_switch(last ? nullptr : &self->fake_stack, self->caller_stack_bottom, self->caller_stack_size);
  yield_by_context(self);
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
#if defined(PNMVAL_FIBER_VALGRIND)
  // A no-op outside valgrind.
  self->valgrind_stack = VALGRIND_STACK_REGISTER(self->mapping, self->mapping + self->mapping_size);
#endif
  return true;
}

void fiber_free(fiber* self) {
#if defined(__x86_64__)
  forget_shadow_stack(self);
#endif
  if (self->mapping != nullptr) {
#if defined(PNMVAL_FIBER_VALGRIND)
    VALGRIND_STACK_DEREGISTER(self->valgrind_stack);
#endif
    std::size_t const page = page_size();
    munmap(self->mapping - page, self->mapping_size + page);
    self->mapping = nullptr;
  }
}

}  // namespace pnmval_internal
