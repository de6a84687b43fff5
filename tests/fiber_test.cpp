// The fiber of a fed check (library/fiber.hpp), through tests/fed_check_program.cpp,
// which is built with -fcf-protection=full where the compiler has it (and
// the fiber's own object always is, on x86-64): it runs; it runs under user
// shadow stacks where the machine, its kernel and its C library offer them;
// gdb unwinds from inside a fed check, and from inside the switch, through
// the switch into the caller; valgrind finds no error in it.
//
//   ctest -L fiber
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

const std::string program = PNMVAL_FED_CHECK_PROGRAM;

// The path of `name` on PATH, or empty.
std::string on_path(const std::string& name) {
  RunResult const r = run_program({"/bin/sh", "-c", "command -v \"$1\"", "sh", name});
  if (!r.exited || r.status != 0 || r.out.empty()) {
    return "";
  }
  return r.out.substr(0, r.out.find('\n'));
}

bool cpu_flag(const std::string& flag) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line);
      std::string word;
      while (words >> word) {
        if (word == flag) {
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

// `text`'s lines that hold each of `names`, in that order.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& names) {
  std::size_t at = 0;
  for (const std::string& name : names) {
    std::size_t const found = text.find(name, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "no " << name << " after offset " << at << " in:\n" << text;
    }
    at = found + name.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(Fiber, FedChecksOfAProgramBuiltForControlFlowProtectionRun) {
  RunResult const r = run_program({program});
  EXPECT_TRUE(r.exited && r.status == 0) << describe(r) << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("fed checks: ok\n"), std::string::npos) << r.out;
}

TEST(Fiber, FedChecksRunUnderUserShadowStacks) {
  RunResult const r = run_program({"/usr/bin/env", "GLIBC_TUNABLES=glibc.cpu.x86_shstk=on", program});
  ASSERT_TRUE(r.exited) << describe(r) << "\n" << r.out << r.err;
  if (r.out.rfind("shadow stack: off\n", 0) == 0) {
    GTEST_SKIP() << (cpu_flag("user_shstk") ? "the C library does not enable user shadow stacks"
                     : cpu_flag("shstk")    ? "the kernel offers no user shadow stacks (no user_shstk in /proc/cpuinfo)"
                                            : "this processor has no shadow stacks (CET)");
  }
  EXPECT_EQ(r.out.rfind("shadow stack: on\n", 0), 0U) << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("fed checks: ok\n"), std::string::npos) << r.out;
}

// From inside a fed check (a piece taken: read_more_and_take runs on the
// fiber), and from inside the switch into a fresh fiber (once its stack is
// loaded, before its pops), the backtrace runs on through the switch to
// pnmval_checker_feed and main.
TEST(Fiber, GdbUnwindsThroughTheSwitch) {
  std::string const gdb = on_path("gdb");
  if (gdb.empty()) {
    GTEST_SKIP() << "gdb is not installed";
  }
  RunResult const inside = run_program({gdb, "-nx", "-batch", "-ex", "set debuginfod enabled off", "-ex",
                                        "break read_more_and_take", "-ex", "run", "-ex", "bt", program},
                                       std::chrono::seconds(60));
  if (inside.out.find("ptrace") != std::string::npos || inside.err.find("ptrace") != std::string::npos) {
    GTEST_SKIP() << "gdb may not trace here: " << inside.err;
  }
  // pnmval_checker_feed, or what it calls last (a compiler may make that a
  // jump): a function whose name ends in "feed".
  EXPECT_TRUE(in_order(inside.out, {"read_more_and_take", "pnmval_fiber_start_routine", "feed", "main"}));
  EXPECT_EQ(inside.out.find("Backtrace stopped"), std::string::npos) << inside.out;
  // endbr64, six pushes, the store and the load of the stack pointer.
  RunResult const in_switch =
      run_program({gdb, "-nx", "-batch", "-ex", "set debuginfod enabled off", "-ex", "break pnmval_switch_stack", "-ex",
                   "run", "-ex", "stepi 9", "-ex", "x/i $pc", "-ex", "bt", program},
                  std::chrono::seconds(60));
  EXPECT_NE(in_switch.out.find("pop"), std::string::npos) << in_switch.out;
  EXPECT_TRUE(in_order(in_switch.out, {"pnmval_switch_stack", "pnmval_fiber_start_routine", "feed", "main"}));
  EXPECT_EQ(in_switch.out.find("Backtrace stopped"), std::string::npos) << in_switch.out;
}

TEST(Fiber, ValgrindFindsNoErrorInFedChecksOnTwoThreads) {
#if defined(PNMVAL_SANITIZED)
  GTEST_SKIP() << "valgrind does not run a program built with the sanitizers";
#endif
  std::string const valgrind = on_path("valgrind");
  if (valgrind.empty()) {
    GTEST_SKIP() << "valgrind is not installed";
  }
  RunResult const r = run_program({valgrind, "-q", "--error-exitcode=3", program}, std::chrono::seconds(120));
  EXPECT_TRUE(r.exited && r.status == 0) << describe(r) << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("fed checks: ok\n"), std::string::npos) << r.out;
  // A switch of stacks that valgrind does not know of shows as a warning
  // (the errors end the program with status 3).
  EXPECT_EQ(r.err.find("switching stacks"), std::string::npos) << r.err;
}

}  // namespace
