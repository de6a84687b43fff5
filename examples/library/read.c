/* pnmval-read FILE [X Y]: reads FILE with libpnmval, checked and decoded in
 * one pass (pnmval_decode_path), into memory sized from the header's
 * description, and writes the description and the samples of the pixel at
 * column X, row Y (default 0 0):
 *
 *   FILE: P6 3 x 2, max value 255, 3 samples of 1 byte a pixel
 *   FILE: pixel 1 0: 10 20 30
 *
 * The status is 0 for a valid image, 1 with "FILE: ERROR-NAME: MESSAGE"
 * for an invalid one (or one that cannot be read), 2 for a bad argument. */
#include <pnmval.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Called once the header is read, before any raster byte: memory for the
 * image as its header describes it. */
static int allocate(pnmval_output* output, const pnmval_image_info* image) {
  uint64_t const size = pnmval_image_size(image, 0);
  if (size == UINT64_MAX || size > SIZE_MAX) {
    return 1;
  }
  output->pixels = malloc(size > 0 ? (size_t)size : 1);
  output->capacity = (size_t)size;
  return output->pixels == NULL;
}

/* Sample `index` of the pixel at `at`, as the machine stores it. */
static unsigned long sample_at(const unsigned char* at, int bytes, int index) {
  if (bytes == 1) {
    return at[index];
  }
  if (bytes == 2) {
    uint16_t sample;
    memcpy(&sample, at + 2 * index, sizeof sample);
    return sample;
  }
  uint32_t sample;
  memcpy(&sample, at + 4 * index, sizeof sample);
  return sample;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: pnmval-read FILE [X Y]\n");
    return 2;
  }
  long const x = argc == 4 ? strtol(argv[2], NULL, 10) : 0;
  long const y = argc == 4 ? strtol(argv[3], NULL, 10) : 0;
  pnmval_output output;
  pnmval_output_init(&output, NULL, 0, 0);
  output.prepare = allocate;
  pnmval_result result;
  if (pnmval_decode_path(argv[1], PNMVAL_RULES_STANDARD, &output, &result) != PNMVAL_OK) {
    printf("%s: %s: %s\n", argv[1], pnmval_error_name(result.error), result.message);
    free(output.pixels);
    return 1;
  }
  pnmval_image_info const* const image = &output.image;
  printf("%s: P%d %ld x %ld, max value %ld, %d sample%s of %d byte%s a pixel\n", argv[1], image->format,
         (long)image->width, (long)image->height, (long)image->max_value, image->samples_per_pixel,
         image->samples_per_pixel == 1 ? "" : "s", image->bytes_per_sample, image->bytes_per_sample == 1 ? "" : "s");
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) {
    printf("%s: no pixel %ld %ld\n", argv[1], x, y);
  } else {
    const unsigned char* const at = (const unsigned char*)output.pixels + (size_t)y * image->row_bytes +
                                    (size_t)x * (size_t)(image->samples_per_pixel * image->bytes_per_sample);
    printf("%s: pixel %ld %ld:", argv[1], x, y);
    for (int i = 0; i < image->samples_per_pixel; ++i) {
      printf(" %lu", sample_at(at, image->bytes_per_sample, i));
    }
    printf("\n");
  }
  free(output.pixels);
  return 0;
}
