// What the C++ benches share: the clock, the median of a bench's rounds, and
// the "met" column of its goals.
#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

namespace bench {

inline double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t const n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// With --judge, each goal's column says "yes" or "NO" and a goal missed
// makes the bench's status 1; without it the column says "-".
struct goals {
  bool judge = false;
  bool missed = false;

  const char* verdict(bool met) {
    if (!judge) {
      return "-";
    }
    if (!met) {
      missed = true;
    }
    return met ? "yes" : "NO";
  }
};

}  // namespace bench
