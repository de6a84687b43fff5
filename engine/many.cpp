#include "engine/many.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine.hpp"

struct pnmval_many {
  explicit pnmval_many(const engine::Settings& settings) : engine(settings) {}
  engine::Engine engine;
};

size_t pnmval_many_window(void) { return engine::Engine::window; }

unsigned pnmval_many_most_threads(void) { return engine::max_threads; }

pnmval_many* pnmval_many_new(unsigned threads, pnmval_rules rules, char* why, size_t why_size) {
  engine::Settings settings;
  if (!engine::choose_read_way(&settings.way, why, why_size)) {
    errno = EINVAL;
    return nullptr;
  }
  // The caller's thread makes the results (in Python, objects), so where
  // the workers would take every processor it is counted as one of them.
  cpu_set_t cpus;
  if (threads > 1 && sched_getaffinity(0, sizeof cpus, &cpus) == 0 &&
      threads >= static_cast<unsigned>(CPU_COUNT(&cpus))) {
    threads -= 1;
  }
  settings.threads = threads;
  settings.rules = rules;
  // Closed early, the run must not leave a thread in a FIFO's open.
  settings.stop_ends_waits = true;
  // malloc, not new: even the nothrow new throws and catches inside, which
  // needs memory too, and needs the C++ runtime's library.
  void* const memory = std::malloc(sizeof(pnmval_many));
  if (memory == nullptr) {
    std::snprintf(why, why_size, "%s", std::strerror(ENOMEM));
    errno = ENOMEM;
    return nullptr;
  }
  auto* const many = new (memory) pnmval_many(settings);
  if (!many->engine.ready()) {
    pnmval_many_free(many);
    std::snprintf(why, why_size, "%s", std::strerror(ENOMEM));
    errno = ENOMEM;
    return nullptr;
  }
  return many;
}

int pnmval_many_add(pnmval_many* many, const char* name, size_t length) {
  if (length >= engine::path_limit) {
    // Refused by every system call, so no wait: the path entry words it.
    pnmval_result result;
    pnmval_check_path(name, many->engine.rules(), &result);
    return many->engine.add_report({}, result, false) ? 1 : 0;
  }
  engine::Slot* const slot = many->engine.next_slot(std::string_view(name, length), true, false);
  if (slot == nullptr) {
    return 0;
  }
  many->engine.added();
  return 1;
}

void pnmval_many_end(pnmval_many* many) { many->engine.end_names(); }

size_t pnmval_many_take(pnmval_many* many, pnmval_result* results, size_t most, int milliseconds) {
  return many->engine.take(results, most, milliseconds);
}

int pnmval_many_drained(const pnmval_many* many) { return many->engine.drained() ? 1 : 0; }

namespace {

void destroy(void* many) {
  static_cast<pnmval_many*>(many)->~pnmval_many();
  std::free(many);
}

// How long pnmval_many_free waits for the checks under way.
constexpr int free_wait_milliseconds = 1000;

}  // namespace

void pnmval_many_free(pnmval_many* many) {
  if (many == nullptr) {
    return;
  }
  if (!many->engine.ready()) {
    destroy(many);
    return;
  }
  many->engine.abandon(free_wait_milliseconds, destroy, many);
}
