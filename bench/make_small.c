// Writes COUNT small valid P5 images into FOLDER, for the batch bench.
//
//   make_small COUNT FOLDER
//
// Image i is FOLDER/small-NNNNN.pgm (five digits, from 00000), square, 1 to
// 64 pixels a side, max value 255, its samples from a fixed pseudo-random
// sequence, so the set is the same on every machine.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint64_t state = 0x9e3779b97f4a7c15U;

static uint64_t next_random(void) {  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545f4914f6cdd1dU;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: make_small COUNT FOLDER\n");
    return 2;
  }
  long const count = strtol(argv[1], NULL, 10);
  if (count < 1 || count > 99999) {
    fprintf(stderr, "make_small: COUNT must be 1 to 99999\n");
    return 2;
  }
  static unsigned char samples[64 * 64];
  char name[4096];
  for (long i = 0; i < count; ++i) {
    unsigned const side = 1U + (unsigned)(next_random() >> 58);  // 1 to 64
    for (unsigned j = 0; j < side * side; ++j) {
      samples[j] = (unsigned char)(next_random() >> 56);
    }
    snprintf(name, sizeof name, "%s/small-%05ld.pgm", argv[2], i);
    FILE* const out = fopen(name, "wb");
    if (out == NULL) {
      perror(name);
      return 1;
    }
    fprintf(out, "P5\n%u %u\n255\n", side, side);
    fwrite(samples, 1, side * side, out);
    if (fclose(out) != 0) {
      perror(name);
      return 1;
    }
  }
  return 0;
}
