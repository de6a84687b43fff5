// The kernels, best first, and the one this process uses.
#include <atomic>
#include <cstring>

#include "kernels/blocks.hpp"
#include "kernels/kernel.hpp"

namespace pnmval_internal {

// Each kernel's table, defined in its own file.
extern const kernel portable_kernel;
#if defined(__x86_64__)
extern const kernel sse2_kernel;
extern const kernel x86_64_v2_kernel;
extern const kernel avx2_kernel;
extern const kernel avx512_kernel;
#endif

namespace {

// The priority list: a kernel is preferred to those after it where it runs.
constexpr const kernel* kernels_best_first[] = {
#if defined(__x86_64__)
    &avx512_kernel,   &avx2_kernel, &x86_64_v2_kernel, &sse2_kernel,
#endif
    &portable_kernel,
};

bool always() { return true; }

// Null until the first check that asks, or until use_kernel. No
// function-local static, whose guard would bring in the C++ runtime library,
// and with it a megabyte of start-up; two threads that find it null both
// find the same kernel.
std::atomic<const kernel*> kernel_chosen{nullptr};

}  // namespace

extern constinit const kernel token_path_kernel = {"none", always, nullptr, any_sample_above_8_portable,
                                                   any_sample_above_16_portable};

std::span<const kernel* const> every_kernel() { return kernels_best_first; }

const kernel& best_kernel() {
  for (const kernel* const candidate : kernels_best_first) {
    if (candidate->runs_here()) {
      return *candidate;
    }
  }
  return portable_kernel;
}

const kernel* kernel_named(const char* name) {
  if (std::strcmp(name, token_path_kernel.name) == 0) {
    return &token_path_kernel;
  }
  for (const kernel* const candidate : kernels_best_first) {
    if (std::strcmp(name, candidate->name) == 0) {
      return candidate;
    }
  }
  return nullptr;
}

const kernel& kernel_in_use() {
  const kernel* chosen = kernel_chosen.load(std::memory_order_acquire);
  if (chosen == nullptr) {
    const kernel* const best = &best_kernel();
    // Unless use_kernel chose one meanwhile.
    if (kernel_chosen.compare_exchange_strong(chosen, best, std::memory_order_acq_rel)) {
      chosen = best;
    }
  }
  return *chosen;
}

bool use_kernel(const kernel& chosen) {
  if (!chosen.runs_here()) {
    return false;
  }
  kernel_chosen.store(&chosen, std::memory_order_release);
  return true;
}

}  // namespace pnmval_internal
