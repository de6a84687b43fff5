// Every set of rules the library knows, asked of it: the numbers from 0 up
// to the first that it names "unknown". No test keeps a list of its own.
#pragma once

#include <cstring>
#include <vector>

#include "pnmval.h"

inline std::vector<pnmval_rules> every_rules() {
  std::vector<pnmval_rules> rules;
  for (int number = 0; std::strcmp(pnmval_rules_name(static_cast<pnmval_rules>(number)), "unknown") != 0; ++number) {
    rules.push_back(static_cast<pnmval_rules>(number));
  }
  return rules;
}
