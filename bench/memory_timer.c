// Times libpnmval's memory entry on one file held in memory, for
// bench/python.sh: the C figure that pnmval.check(bytes) is held to.
//
//   memory_timer FILE ROUNDS
//
// Reads FILE whole into memory, checks it once untimed (so that its pages
// are touched and its cache lines warm as they are for Python's bytes), then
// ROUNDS times, and prints the seconds of each timed check on a line of its
// own. Status 0 when every check found the file valid.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "pnmval.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: memory_timer FILE ROUNDS\n");
    return 2;
  }
  long const rounds = strtol(argv[2], NULL, 10);
  FILE* const file = fopen(argv[1], "rb");
  if (file == NULL || rounds < 1 || fseek(file, 0, SEEK_END) != 0) {
    fprintf(stderr, "memory_timer: cannot read %s\n", argv[1]);
    return 2;
  }
  long const size = ftell(file);
  unsigned char* const data = malloc(size > 0 ? (size_t)size : 1);
  rewind(file);
  if (size < 0 || data == NULL || fread(data, 1, (size_t)size, file) != (size_t)size) {
    fprintf(stderr, "memory_timer: cannot read %s\n", argv[1]);
    return 2;
  }
  fclose(file);
  pnmval_result result;
  int valid = pnmval_check_memory(data, (size_t)size, PNMVAL_RULES_STANDARD, &result) == PNMVAL_OK;
  for (long i = 0; i < rounds; ++i) {
    double const start = now();
    valid &= pnmval_check_memory(data, (size_t)size, PNMVAL_RULES_STANDARD, &result) == PNMVAL_OK;
    printf("%.9f\n", now() - start);
  }
  free(data);
  return valid ? 0 : 1;
}
