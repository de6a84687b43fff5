// Writes COUNT small valid images into FOLDER, for the benches.
//
//   make_small COUNT FOLDER [FORMAT]
//
// FORMAT is p1 to p6 (default p5). Image i is FOLDER/small-NNNNN.EXT (five
// digits, from 00000; EXT pbm, pgm or ppm), square, 1 to 64 pixels a side,
// max value 255 (PGM, PPM), its samples from a fixed pseudo-random
// sequence, so the set is the same on every machine. The plain formats put
// their values on lines of at most 70 bytes, the line feed included.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state = 0x9e3779b97f4a7c15U;

static uint64_t next_random(void) {  // xorshift64*
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545f4914f6cdd1dU;
}

// Plain values, `count` of them below `bound`, on lines of at most 70 bytes.
static void write_plain(FILE* out, unsigned count, unsigned bound) {
  int line = 0;
  for (unsigned i = 0; i < count; ++i) {
    char text[8];
    int const length = snprintf(text, sizeof text, "%u", (unsigned)((next_random() >> 32) % bound));
    if (line > 0 && line + 1 + length + 1 > 70) {
      fputc('\n', out);
      line = 0;
    }
    if (line > 0) {
      fputc(' ', out);
      ++line;
    }
    fputs(text, out);
    line += length;
  }
  fputc('\n', out);
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: make_small COUNT FOLDER [FORMAT]\n");
    return 2;
  }
  long const count = strtol(argv[1], NULL, 10);
  if (count < 1 || count > 99999) {
    fprintf(stderr, "make_small: COUNT must be 1 to 99999\n");
    return 2;
  }
  const char* const format = argc == 4 ? argv[3] : "p5";
  if (strlen(format) != 2 || format[0] != 'p' || format[1] < '1' || format[1] > '6') {
    fprintf(stderr, "make_small: FORMAT must be p1 to p6\n");
    return 2;
  }
  int const digit = format[1] - '0';
  const char* const extension = digit % 3 == 1 ? "pbm" : digit % 3 == 2 ? "pgm" : "ppm";
  static unsigned char samples[3 * 64 * 64];
  char name[4096];
  for (long i = 0; i < count; ++i) {
    unsigned const side = 1U + (unsigned)(next_random() >> 58);  // 1 to 64
    snprintf(name, sizeof name, "%s/small-%05ld.%s", argv[2], i, extension);
    FILE* const out = fopen(name, "wb");
    if (out == NULL) {
      perror(name);
      return 1;
    }
    if (digit == 1 || digit == 4) {
      fprintf(out, "P%d\n%u %u\n", digit, side, side);
    } else {
      fprintf(out, "P%d\n%u %u\n255\n", digit, side, side);
    }
    unsigned const per_pixel = digit % 3 == 0 ? 3 : 1;
    switch (digit) {
      case 1:
        write_plain(out, side * side, 2);
        break;
      case 2:
      case 3:
        write_plain(out, per_pixel * side * side, 256);
        break;
      default: {
        // P4: rows of ceil(side / 8) bytes; P5, P6: a byte per sample.
        unsigned const bytes = digit == 4 ? (side + 7) / 8 * side : per_pixel * side * side;
        for (unsigned j = 0; j < bytes; ++j) {
          samples[j] = (unsigned char)(next_random() >> 56);
        }
        fwrite(samples, 1, bytes, out);
        break;
      }
    }
    if (fclose(out) != 0) {
      perror(name);
      return 1;
    }
  }
  return 0;
}
