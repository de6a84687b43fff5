// Runs a program as a real process and collects what it did.
//
//   RunResult r = run_program({"/bin/sh", "-c", "exit 2"});
//
// Standard input is /dev/null; standard output and standard error are read
// in full through pipes; a process still running at the timeout is killed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct RunResult {
  bool exited = false;     // ended through exit(); `status` is valid
  int status = -1;         // exit status when `exited`
  int signal = 0;          // terminating signal, 0 when `exited`
  bool timed_out = false;  // killed because it ran past the timeout
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

RunResult run_program(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// "exit 1", "signal 11", "timeout": for failure text.
std::string describe(const RunResult& result);
