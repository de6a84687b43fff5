// The bare byte loop that the plain-format figures are compared with: reads
// the file through stdio one byte at a time with getc_unlocked and sums the
// bytes (printed, so that the loop cannot be dropped).
//
//   bytesum FILE
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  FILE* const stream = fopen(argv[1], "r");
  if (stream == NULL) {
    return 2;
  }
  unsigned long sum = 0;
  int byte;
  while ((byte = getc_unlocked(stream)) != EOF) {
    sum += (unsigned long)byte;
  }
  fclose(stream);
  printf("%lu\n", sum);
  return 0;
}
