/* Checks every image of standard input as it arrives, through a checker
 * fed in pieces: one line an image, "-: image N: ok" or "-: image N:
 * ERROR-NAME: MESSAGE"; status 0 when every image is valid, 1 otherwise
 * (the first bad image ends the run: where the next one would start is not
 * known), 2 for a bad argument or a failed read.
 *
 *   pnmval-feed [MAX_VALUES] < images.pnm
 *
 * MAX_VALUES, when given, is the checker's limit on an image's values
 * (pixels times samples): a larger one is refused right after its header. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <pnmval.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  pnmval_checker_options options;
  pnmval_checker_options_init(&options);
  if (argc > 2 || (argc == 2 && (options.max_values = strtoull(argv[1], NULL, 10)) == 0)) {
    fprintf(stderr, "usage: pnmval-feed [MAX_VALUES] < FILE\n");
    return 2;
  }
  pnmval_checker* checker = pnmval_checker_new(&options);
  if (checker == NULL) {
    fprintf(stderr, "pnmval-feed: %s\n", strerror(errno));
    return 2;
  }
  static unsigned char piece[4096];
  pnmval_result result;
  unsigned long image = 0;
  int status = 0;
  /* Whether a check is in progress: bytes were fed since the last verdict. */
  int pending = 0;
  for (;;) {
    ssize_t got = read(STDIN_FILENO, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fprintf(stderr, "pnmval-feed: %s\n", strerror(errno));
      status = 2;
      break;
    }
    if (got == 0) {
      /* The end of the input: the last image's verdict, if one was begun. */
      if (pending) {
        pnmval_checker_finish(checker, &result);
        printf("-: image %lu: %s%s%s\n", image, result.valid ? "ok" : pnmval_error_name(result.error),
               result.valid ? "" : ": ", result.message);
        if (!result.valid) status = 1;
      }
      break;
    }
    size_t at = 0;
    while (at < (size_t)got && status == 0) {
      size_t used = 0;
      pending = 1;
      if (pnmval_checker_feed(checker, piece + at, (size_t)got - at, &used, &result) == PNMVAL_NEED_MORE) break;
      pending = 0;
      at += used;
      printf("-: image %lu: %s%s%s\n", image++, result.valid ? "ok" : pnmval_error_name(result.error),
             result.valid ? "" : ": ", result.message);
      if (!result.valid) status = 1;
    }
    if (status != 0) break;
  }
  pnmval_checker_free(checker);
  return status;
}
