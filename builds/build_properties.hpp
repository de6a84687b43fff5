// The build properties that change the rules, fixed when the checker is
// compiled.
//
// The checker's code is compiled with PNMVAL_ACCEPT_ZERO and
// PNMVAL_LONG_LINES each defined to 0 or 1 (see
// cmake/pnmval_add_build.cmake); this header turns them into constants so
// that every branch on them is an `if constexpr` that every build compiles
// and type-checks. The third property, PNMVAL_PRINT_DIAGNOSTICS, is the
// twelve programs' error exit's alone (driver/exit_with_error.cpp): the
// rules do not see it, and a program that prints and one that does not
// share the same compiled checker.
#pragma once

#include <cstddef>

#if !defined(PNMVAL_ACCEPT_ZERO) || !defined(PNMVAL_LONG_LINES)
#error "PNMVAL_ACCEPT_ZERO and PNMVAL_LONG_LINES must each be defined to 0 or 1"
#endif

// The checker's code stands in a namespace named for the two properties,
// checker_<accept_zero><long_lines> (checker_00 for the standard rules),
// so that one library can hold a copy for each set of
// rules: each copy's functions and constants, inline ones included, then
// have names of their own. It is inline, so that code compiled with one set
// of properties names them unqualified, and it stands in pnmval_internal,
// the namespace of everything in the library that is not its API, so that
// no name of the static library can clash with a program's.
#define PNMVAL_CHECKER_NAME_(accept_zero, long_lines) checker_##accept_zero##long_lines
#define PNMVAL_CHECKER_NAME(accept_zero, long_lines) PNMVAL_CHECKER_NAME_(accept_zero, long_lines)
#define PNMVAL_CHECKER PNMVAL_CHECKER_NAME(PNMVAL_ACCEPT_ZERO, PNMVAL_LONG_LINES)
#define PNMVAL_CHECKER_BEGIN  \
  namespace pnmval_internal { \
  inline namespace PNMVAL_CHECKER {
#define PNMVAL_CHECKER_END \
  }                        \
  }

PNMVAL_CHECKER_BEGIN

// Width, height and max value may be 0.
inline constexpr bool accept_zero = PNMVAL_ACCEPT_ZERO != 0;
// Lines may hold 100 bytes, and the byte over the limit ends the token input
// silently instead of failing the run.
inline constexpr bool long_lines = PNMVAL_LONG_LINES != 0;

// The most bytes one line may hold, its line feed included.
inline constexpr unsigned line_limit = long_lines ? 100U : 70U;
// A token never holds more characters than the line limit; one more byte
// holds its NUL.
inline constexpr std::size_t token_buffer_size = line_limit + 1U;

static_assert(line_limit == (long_lines ? 100U : 70U));
static_assert(token_buffer_size == line_limit + 1U);

PNMVAL_CHECKER_END
