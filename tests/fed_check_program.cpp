// Fed checks in one program, for tests/fiber_test.cpp, which runs it as it
// is (built with -fcf-protection=full where the compiler has it), under
// user shadow stacks where the machine offers them, under gdb and under
// valgrind. It feeds a plain image in pieces of a few bytes (a switch of
// stacks each), a bad one, one given up half-way, and one whose pieces two
// threads feed in turn, handing its checker over; it prints whether a
// shadow stack was in use and "fed checks: ok" when every result was the
// memory entry's, and exits 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "pnmval.h"

namespace {

bool shadow_stack_in_use() {
#if defined(__x86_64__)
  // A no-op, leaving 0, where no shadow stack is enabled.
  std::uint64_t pointer = 0;
  asm volatile("rdsspq %0" : "+r"(pointer));
  return pointer != 0;
#else
  return false;
#endif
}

std::string plain_image(int width, int max_value, int bad_at) {
  std::string image = "P2 " + std::to_string(width) + " 1 " + std::to_string(max_value) + "\n";
  for (int i = 0; i < width; ++i) {
    image += std::to_string(i == bad_at ? max_value + 1 : i % (max_value + 1));
    image += i % 16 == 15 ? "\n" : " ";
  }
  return image;
}

// Feeds `image` from `from` in pieces of `piece` bytes up to `to`; true
// when a feed decided, with *result set.
bool feed(pnmval_checker* checker, const std::string& image, std::size_t from, std::size_t to, std::size_t piece,
          pnmval_result* result) {
  for (std::size_t at = from; at < to; at += piece) {
    std::size_t used = 0;
    std::size_t const size = to - at < piece ? to - at : piece;
    if (pnmval_checker_feed(checker, image.data() + at, size, &used, result) == PNMVAL_DECIDED) {
      return true;
    }
  }
  return false;
}

bool same(const pnmval_result& a, const pnmval_result& b) {
  return a.valid == b.valid && a.error == b.error && a.values_read == b.values_read &&
         std::strcmp(a.message, b.message) == 0;
}

bool check_fed(pnmval_checker* checker, const std::string& image, std::size_t piece, const char* what) {
  pnmval_result want;
  pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &want);
  pnmval_result have;
  if (!feed(checker, image, 0, image.size(), piece, &have)) {
    pnmval_checker_finish(checker, &have);
  }
  if (!same(have, want)) {
    std::printf("%s: '%s', want '%s'\n", what, have.message, want.message);
    return false;
  }
  return true;
}

}  // namespace

int main() {
  std::printf("shadow stack: %s\n", shadow_stack_in_use() ? "on" : "off");
  pnmval_checker* const checker = pnmval_checker_new(nullptr);
  if (checker == nullptr) {
    std::printf("pnmval_checker_new failed\n");
    return 1;
  }
  bool ok = true;
  std::string const valid = plain_image(3000, 255, -1);
  std::string const bad = plain_image(3000, 999, 2000);
  for (int round = 0; round < 20; ++round) {
    ok = check_fed(checker, valid, 7, "valid") && ok;
    ok = check_fed(checker, bad, 300, "bad") && ok;
    // Given up half-way: the next check starts afresh.
    pnmval_result ignored;
    feed(checker, valid, 0, valid.size() / 2, 64, &ignored);
    pnmval_checker_reset(checker);
  }
  // One check fed by two threads in turn, on a checker of its own, whose
  // stack is mapped at its first feed, on the first thread (next to that
  // thread's stack, where a tool that does not know it for a stack takes
  // the switch for a frame of the thread's). Each thread hands the checker
  // over by ending (join), which orders its writes before the next
  // thread's reads.
  pnmval_checker* const moved = pnmval_checker_new(nullptr);
  if (moved == nullptr) {
    std::printf("pnmval_checker_new failed\n");
    return 1;
  }
  pnmval_result want;
  pnmval_check_memory(valid.data(), valid.size(), PNMVAL_RULES_STANDARD, &want);
  pnmval_result have;
  bool decided = false;
  auto const fed_on_a_thread = [&](std::size_t from, std::size_t to) {
    decided = decided || feed(moved, valid, from, to, 100, &have);
  };
  std::size_t const half = valid.size() / 2;
  std::thread(fed_on_a_thread, 0, half).join();
  std::thread(fed_on_a_thread, half, valid.size()).join();
  if (!decided) {
    pnmval_checker_finish(moved, &have);
  }
  if (!same(have, want)) {
    std::printf("two threads: '%s', want '%s'\n", have.message, want.message);
    ok = false;
  }
  pnmval_checker_free(moved);
  pnmval_checker_free(checker);
  std::printf("fed checks: %s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
