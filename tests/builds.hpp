// The deliverables under test, as the build defined them.
#pragma once

#include <span>

struct Build {
  const char* name;
  const char* path;
  bool accept_zero;
  bool print_diagnostics;
  bool long_lines;
};

std::span<const Build> all_builds();
