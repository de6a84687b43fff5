// The one way out of a failed run.
#pragma once

#include <cstdio>

// Writes the printf-formatted message to standard error unchanged (only in
// the diagnostics build), closes `stream` when one is given, and ends the
// process with status 1. Every message ends with its own line feed.
[[noreturn]] __attribute__((format(printf, 2, 3))) void exit_with_error(std::FILE* stream, const char* format, ...);
