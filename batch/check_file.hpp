// Checks of many images in one process.
//
// The checker ends every failure in exit_with_error and never learns who
// defines it. The twelve programs print, close and exit; here the error exit
// records the message, closes the stream and jumps back to the check that
// failed, which returns false, so the same thread goes on with its next
// image. Threads may check images of their own at the same time: the
// scanner's counters are per thread, and each thread is given a raster block
// of its own on its first check.
#pragma once

#include <cstdio>
#include <string>

// Checks the image on `stream` and closes it. True when the image is valid.
// Otherwise false, and `message` holds what the diagnostics build writes for
// it, its line feed included (empty in a build without print_diagnostics).
bool check_stream(std::FILE* stream, std::string& message);

// Opens `name` and checks it as check_stream does; a file that cannot be
// opened fails with "Cannot open file NAME\n", as in the twelve programs.
bool check_file(const char* name, std::string& message);
