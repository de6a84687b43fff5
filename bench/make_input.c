// Writes one bench input: a valid image of about BYTES raster bytes.
//
//   make_input KIND BYTES FILE
//
// KIND: p5-255, p6-255, p5-200 (every byte at most 200), p5-65535 and
// p5-1000 (16-bit samples, at most 65535 or 1000), p4, or the plain p1, p2,
// p3 (samples separated by spaces, lines of at most 70 bytes with their line
// feed), and the plain layouts p2-comments (a comment line after every line),
// p2-crlf (CR LF line ends), p2-zeros (every sample of 5 digits, leading
// zeros), p2-70 (every line 70 bytes with its line feed), p1-packed (lines of
// one 69-digit token). Sample values come from a fixed pseudo-random sequence, so a file
// is the same on every machine.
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

static unsigned char block[1 << 16];

// Binary raster of `bytes` bytes; each byte below `bound` (256 for any).
static void write_bytes(FILE* out, uint64_t bytes, unsigned bound) {
  while (bytes > 0) {
    size_t const size = bytes < sizeof block ? (size_t)bytes : sizeof block;
    for (size_t i = 0; i < size; i += 8) {
      uint64_t r = next_random();
      for (size_t j = i; j < i + 8 && j < size; ++j, r >>= 8) {
        block[j] = (unsigned char)(((r & 0xff) * bound) >> 8);
      }
    }
    fwrite(block, 1, size, out);
    bytes -= size;
  }
}

// 16-bit big-endian samples, each at most `max_value`.
static void write_samples16(FILE* out, uint64_t samples, unsigned max_value) {
  while (samples > 0) {
    size_t const count = samples < sizeof block / 2 ? (size_t)samples : sizeof block / 2;
    for (size_t i = 0; i < count; ++i) {
      unsigned const value = (unsigned)(((next_random() >> 48) * (max_value + 1U)) >> 16);
      block[2 * i] = (unsigned char)(value >> 8);
      block[2 * i + 1] = (unsigned char)value;
    }
    fwrite(block, 1, 2 * count, out);
    samples -= count;
  }
}

// How a plain raster is laid out: samples separated by spaces on lines of at
// most 70 bytes, or one of the layouts that the ASCII fast path declines or
// takes to its limits.
enum layout {
  spaces,    // lines of at most 70 bytes with their line feed
  comments,  // a comment line after every raster line
  crlf,      // lines ended by a carriage return and a line feed
  zeros,     // every sample with leading zeros: 5 digits for max value 255
  seventy,   // every line exactly 70 bytes with its line feed
  packed,    // PBM: lines of 69 digits, one token each
};

// Plain samples below `bound`, laid out as `style` says.
static void write_plain(FILE* out, uint64_t samples, unsigned bound, enum layout style) {
  int const limit = style == crlf ? 69 : 70;  // the carriage return counts
  int line = 0;
  for (uint64_t i = 0; i < samples; ++i) {
    char text[8];
    unsigned const value = (unsigned)((next_random() >> 32) % bound);
    int const length =
        style == zeros ? snprintf(text, sizeof text, "%05u", value) : snprintf(text, sizeof text, "%u", value);
    int const separator = style == packed ? 0 : 1;
    if (line > 0 && line + separator + length + 1 > limit) {
      if (style == seventy) {
        for (; line < 69; ++line) {
          fputc(' ', out);
        }
      }
      fputs(style == crlf ? "\r\n" : style == comments ? "\n# c\n" : "\n", out);
      line = 0;
    }
    if (line > 0 && separator) {
      fputc(' ', out);
      ++line;
    }
    fputs(text, out);
    line += length;
  }
  fputc('\n', out);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: make_input KIND BYTES FILE\n");
    return 2;
  }
  const char* const kind = argv[1];
  uint64_t const bytes = strtoull(argv[2], NULL, 10);
  FILE* const out = fopen(argv[3], "wb");
  if (out == NULL) {
    perror(argv[3]);
    return 2;
  }
  uint64_t const width = 16384;
  if (strcmp(kind, "p5-255") == 0 || strcmp(kind, "p5-200") == 0) {
    unsigned const max_value = strcmp(kind, "p5-255") == 0 ? 255 : 200;
    uint64_t const height = bytes / width;
    fprintf(out, "P5\n%llu %llu\n%u\n", (unsigned long long)width, (unsigned long long)height, max_value);
    write_bytes(out, width * height, max_value + 1);
  } else if (strcmp(kind, "p6-255") == 0) {
    uint64_t const height = bytes / (3 * width);
    fprintf(out, "P6\n%llu %llu\n255\n", (unsigned long long)width, (unsigned long long)height);
    write_bytes(out, 3 * width * height, 256);
  } else if (strcmp(kind, "p5-65535") == 0 || strcmp(kind, "p5-1000") == 0) {
    unsigned const max_value = strcmp(kind, "p5-65535") == 0 ? 65535 : 1000;
    uint64_t const height = bytes / (2 * width);
    fprintf(out, "P5\n%llu %llu\n%u\n", (unsigned long long)width, (unsigned long long)height, max_value);
    write_samples16(out, width * height, max_value);
  } else if (strcmp(kind, "p4") == 0) {
    // 131072 pixels: rows of 16384 bytes.
    uint64_t const height = bytes / width;
    fprintf(out, "P4\n%llu %llu\n", (unsigned long long)(8 * width), (unsigned long long)height);
    write_bytes(out, width * height, 256);
  } else if (kind[0] == 'p' && kind[1] >= '1' && kind[1] <= '3' && (kind[2] == '\0' || kind[2] == '-')) {
    enum layout style = spaces;
    double per_sample = kind[1] == '1' ? 2 : 3.57;  // bytes, with the separator
    if (strcmp(kind + 2, "-comments") == 0) {
      style = comments;
      per_sample += 4.0 / 19;
    } else if (strcmp(kind + 2, "-crlf") == 0) {
      style = crlf;
      per_sample += 1.0 / 19;
    } else if (strcmp(kind + 2, "-zeros") == 0) {
      style = zeros;
      per_sample = 6;
    } else if (strcmp(kind + 2, "-70") == 0) {
      style = seventy;
      per_sample = 3.6;
    } else if (strcmp(kind + 2, "-packed") == 0 && kind[1] == '1') {
      style = packed;
      per_sample = 70.0 / 69;
    } else if (kind[2] != '\0') {
      fprintf(stderr, "make_input: unknown kind %s\n", kind);
      return 2;
    }
    unsigned const bound = kind[1] == '1' ? 2 : 256;
    uint64_t const samples = (uint64_t)((double)bytes / per_sample);
    uint64_t const plain_width = 4096;
    uint64_t const per_row = kind[1] == '3' ? 3 * plain_width : plain_width;
    uint64_t const height = samples / per_row;
    if (kind[1] == '1') {
      fprintf(out, "P1\n%llu %llu\n", (unsigned long long)plain_width, (unsigned long long)height);
    } else {
      fprintf(out, "P%c\n%llu %llu\n255\n", kind[1], (unsigned long long)plain_width, (unsigned long long)height);
    }
    write_plain(out, per_row * height, bound, style);
  } else {
    fprintf(stderr, "make_input: unknown kind %s\n", kind);
    return 2;
  }
  if (fclose(out) != 0) {
    perror(argv[3]);
    return 2;
  }
  return 0;
}
