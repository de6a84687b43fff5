/* A caller built with libpnmval 1.2's header, whose options struct it lays
 * out by hand, against whatever library it is linked with: the library of
 * today, and one whose options have a field more (tests/options_growth_check.sh).
 * Prints what failed and exits 1; exits 0 when every check holds. */
#include <errno.h>
#include <pnmval.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Version 1.2's pnmval_checker_options, field by field. */
struct options_1_2 {
  size_t size;
  pnmval_rules rules;
  unsigned flags;
  uint64_t max_width;
  uint64_t max_height;
  uint64_t max_values;
  uint64_t max_raster_bytes;
};

static int failures = 0;

static void expect(int holds, const char* what) {
  if (!holds) {
    printf("FAIL: %s\n", what);
    ++failures;
  }
}

/* A checker made from `options` refuses a P5 of width 101 with its limit
 * of 100 and passes one of width 100. */
static void check_limit(const void* options, const char* what) {
  pnmval_checker* const checker = pnmval_checker_new((const pnmval_checker_options*)options);
  if (checker == NULL) {
    printf("FAIL: %s: pnmval_checker_new: errno %d\n", what, errno);
    ++failures;
    return;
  }
  static const char wide[] = "P5\n101 1\n255\n";
  static const char fits[] = "P5\n100 1\n255\n";
  char image[sizeof wide + 101];
  pnmval_result result;
  memset(image, 0, sizeof image);
  memcpy(image, wide, sizeof wide - 1);
  expect(pnmval_checker_check_memory(checker, image, sizeof wide - 1 + 101, &result) == PNMVAL_ERROR_LIMIT, what);
  expect(strcmp(result.message, "Width 101 over the limit 100") == 0, what);
  memcpy(image, fits, sizeof fits - 1);
  expect(pnmval_checker_check_memory(checker, image, sizeof fits - 1 + 100, &result) == PNMVAL_OK, what);
  pnmval_checker_free(checker);
}

int main(void) {
  struct options_1_2 old;
  memset(&old, 0, sizeof old);
  old.size = sizeof old;
  old.rules = PNMVAL_RULES_STANDARD;
  old.max_width = 100;
  expect(sizeof old == 48 || sizeof(size_t) != 8, "the 1.2 struct is 48 bytes on LP64");
  check_limit(&old, "the 1.2 struct");
  expect(pnmval_set_thread_options((const pnmval_checker_options*)&old) == 0, "the 1.2 struct as a thread's options");
  pnmval_checker_options today;
  pnmval_checker_options_init(&today);
  today.max_width = 100;
  check_limit(&today, "this header's struct");
  old.size = sizeof old - 1;
  errno = 0;
  expect(pnmval_checker_new((const pnmval_checker_options*)&old) == NULL && errno == EINVAL,
         "a struct smaller than 1.2's refused");
  return failures == 0 ? 0 : 1;
}
