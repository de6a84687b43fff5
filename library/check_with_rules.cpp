// One copy of the library's checker, compiled once for each set of rules:
// the call that starts a check and catches its failure.
#include <csetjmp>

#include "checker/check_image.hpp"
#include "library/failure_sink.hpp"

PNMVAL_CHECKER_BEGIN

// Declared for the entry points in library/rule_sets.hpp, which names every
// copy's namespace.
bool check_with_rules(input_stream* stream, failure_sink* failed);

bool check_with_rules(input_stream* stream, failure_sink* failed) {
  stream->sink = failed;
  if (setjmp(failed->jump) != 0) {
    return false;
  }
  check_image(stream);
  return true;
}

PNMVAL_CHECKER_END
