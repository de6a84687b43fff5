// A checker owned by the test: made with the rules and options given (the
// defaults where `options` is left zero), freed when it goes.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "pnmval.h"

struct checker_deleter {
  void operator()(pnmval_checker* checker) const { pnmval_checker_free(checker); }
};
using checker_ptr = std::unique_ptr<pnmval_checker, checker_deleter>;

inline checker_ptr make_checker(pnmval_rules rules, pnmval_checker_options options = {}) {
  if (options.size == 0) {
    pnmval_checker_options_init(&options);
  }
  options.rules = rules;
  checker_ptr checker(pnmval_checker_new(&options));
  if (!checker) {
    ADD_FAILURE() << "pnmval_checker_new: " << std::strerror(errno);
  }
  return checker;
}
