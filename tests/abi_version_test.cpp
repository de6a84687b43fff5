// The version macros of pnmval.h agree with each other, at compile time, and
// the library loaded answers the header's version.
#include <pnmval.h>

#include <cstdio>
#include <cstring>

#define PNMVAL_TEST_TEXT(x) #x
// The extra level expands x before # applies: a macro defined as 3 yields "3", not its own name.
#define PNMVAL_TEST_NUMBER_TEXT(x) PNMVAL_TEST_TEXT(x)
// "MAJOR.MINOR.PATCH" made from the three numbers.
#define PNMVAL_TEST_VERSION_TEXT                \
  PNMVAL_TEST_NUMBER_TEXT(PNMVAL_VERSION_MAJOR) \
  "." PNMVAL_TEST_NUMBER_TEXT(PNMVAL_VERSION_MINOR) "." PNMVAL_TEST_NUMBER_TEXT(PNMVAL_VERSION_PATCH)

namespace {

// Works in a static_assert, where strcmp is not guaranteed to. The final comparison rejects
// prefixes: "1.2" against "1.2.0" stops with '\0' facing '.'.
constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

static_assert(same_text(PNMVAL_VERSION_STRING, PNMVAL_TEST_VERSION_TEXT),
              "PNMVAL_VERSION_STRING is not PNMVAL_VERSION_MAJOR.PNMVAL_VERSION_MINOR.PNMVAL_VERSION_PATCH");
// PNMVAL_VERSION gives MINOR and PATCH two decimal places each.
static_assert(PNMVAL_VERSION_MINOR >= 0 && PNMVAL_VERSION_MINOR < 100 && PNMVAL_VERSION_PATCH >= 0 &&
                  PNMVAL_VERSION_PATCH < 100,
              "PNMVAL_VERSION_MINOR and PNMVAL_VERSION_PATCH must each fit in two decimal places");
// Version 1.2.3 gives 10203. Without the bounds above, 1.0.100 and 1.1.0 would both give 10100.
static_assert(PNMVAL_VERSION == PNMVAL_VERSION_MAJOR * 10000 + PNMVAL_VERSION_MINOR * 100 + PNMVAL_VERSION_PATCH,
              "PNMVAL_VERSION is not MAJOR * 10000 + MINOR * 100 + PATCH");

int main() {
  int status = 0;
  // The macro was fixed when this test was compiled; the call asks the library loaded at run time.
  if (pnmval_version() != PNMVAL_VERSION) {
    std::printf("pnmval_version() is %u, the header's PNMVAL_VERSION %u\n", pnmval_version(),
                static_cast<unsigned>(PNMVAL_VERSION));
    status = 1;
  }
  const char* loaded = pnmval_version_string();
  // Null is tested first, since strcmp needs a real string. A mismatch here is reported even if
  // the number already failed.
  if (loaded == nullptr || std::strcmp(loaded, PNMVAL_VERSION_STRING) != 0) {
    std::printf("pnmval_version_string() is \"%s\", the header's PNMVAL_VERSION_STRING \"%s\"\n",
                loaded == nullptr ? "(null)" : loaded, PNMVAL_VERSION_STRING);
    status = 1;
  }
  if (status == 0) {
    // A zero status means loaded is not null.
    std::printf("header and library: version %s (%u)\n", loaded, pnmval_version());
  }
  return status;
}
