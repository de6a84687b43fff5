// The process harness itself: a harness that misses a signal or a byte would
// let every command-line test pass for the wrong reason.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

using namespace std::literals;

TEST(RunProgram, ReportsExitStatus) {
  RunResult const r = run_program({"/bin/sh", "-c", "exit 2"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(describe(r), "exit 2");
}

TEST(RunProgram, ReportsDeathBySignal) {
  RunResult const r = run_program({"/bin/sh", "-c", "kill -SEGV $$"});
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGSEGV);
}

TEST(RunProgram, SeparatesStdoutAndStderrAndKeepsNul) {
  RunResult const r = run_program({"/bin/sh", "-c", "printf out; printf 'a\\000b' >&2"});
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "a\0b"sv);
}

TEST(RunProgram, KillsAHangingProgram) {
  RunResult const r = run_program({"/bin/sh", "-c", "exec sleep 30"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited);
}

TEST(RunProgram, StdinIsEmpty) {
  RunResult const r = run_program({"/bin/sh", "-c", "cat; echo end"});
  EXPECT_EQ(r.out, "end\n");
}

// The sanitizer options of the test run reach the programs under test only
// through the inherited environment.
TEST(RunProgram, PassesTheEnvironmentOn) {
  ASSERT_EQ(::setenv("PNMVAL_HARNESS_PROBE", "a:b=1", 1), 0);
  RunResult const r = run_program({"/bin/sh", "-c", "printf %s \"$PNMVAL_HARNESS_PROBE\""});
  ::unsetenv("PNMVAL_HARNESS_PROBE");
  EXPECT_EQ(r.out, "a:b=1");
}
