// One copy of the library's checker, compiled once for each set of rules:
// its error exit and the call that starts a check.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/check_image.hpp"
#include "driver/exit_with_error.hpp"
#include "library/failure_record.hpp"

PNMVAL_CHECKER_BEGIN

void exit_with_error(input_stream* stream, failure kind, const char* format, ...) {
  auto* const failed = static_cast<failure_record*>(stream->failure_context);
  failed->kind = kind;
  if (pnmval_result* const result = failed->result; result != nullptr) {
    std::va_list arguments;
    va_start(arguments, format);
    int const length = std::vsnprintf(result->message, sizeof result->message, format, arguments);
    va_end(arguments);
    // Every message ends with a line feed, which the result leaves out; one
    // cut short has lost it already.
    std::size_t kept = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (kept >= sizeof result->message) {
      kept = sizeof result->message - 1;
    } else if (kept > 0 && result->message[kept - 1] == '\n') {
      --kept;
    }
    result->message[kept] = '\0';
    result->message_length = kept;
  }
  std::longjmp(failed->jump, 1);
}

// Declared for the entry points in library/rule_sets.hpp, which names every
// copy's namespace.
bool check_with_rules(input_stream* stream, failure_record* failed);

bool check_with_rules(input_stream* stream, failure_record* failed) {
  stream->failure_context = failed;
  if (setjmp(failed->jump) != 0) {
    return false;
  }
  check_image(stream);
  return true;
}

PNMVAL_CHECKER_END
