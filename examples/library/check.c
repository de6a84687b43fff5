/* pnmval-check FILE...: each FILE checked by libpnmval with the standard
 * rules, twice: by its name (pnmval_check_path) and as the bytes that this
 * program reads itself (pnmval_check_memory). One line a file on standard
 * output,
 *
 *   FILE: ok
 *   FILE: ERROR-NAME: MESSAGE
 *
 * and the status 0 when every file is valid, 1 when one is not, 2 when the
 * two checks of a file disagree. A file that this program cannot read is
 * reported as the path entry found it. */
#include <pnmval.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole file in a block from malloc, its size in *size; NULL when it
 * cannot be opened or read. */
static unsigned char* read_file(const char* name, size_t* size) {
  FILE* file = fopen(name, "rb");
  unsigned char* data = NULL;
  size_t capacity = 0;
  *size = 0;
  if (file == NULL) {
    return NULL;
  }
  for (;;) {
    size_t got;
    if (*size == capacity) {
      unsigned char* grown;
      capacity = capacity == 0 ? 65536 : capacity * 2;
      grown = realloc(data, capacity);
      if (grown == NULL) {
        break;
      }
      data = grown;
    }
    got = fread(data + *size, 1, capacity - *size, file);
    *size += got;
    if (got == 0) {
      if (ferror(file) || !feof(file)) {
        break;
      }
      fclose(file);
      return data;
    }
  }
  fclose(file);
  free(data);
  return NULL;
}

/* Whether two checks of the same bytes found the same. */
static int same(const pnmval_result* a, const pnmval_result* b) {
  return a->valid == b->valid && a->error == b->error && a->format == b->format && a->width == b->width &&
         a->height == b->height && a->max_value == b->max_value && a->line == b->line &&
         a->values_expected == b->values_expected && a->values_read == b->values_read &&
         a->message_length == b->message_length && memcmp(a->message, b->message, a->message_length) == 0;
}

int main(int argc, char** argv) {
  int status = 0;
  int i;
  for (i = 1; i < argc; i++) {
    const char* name = argv[i];
    pnmval_result by_path;
    size_t size;
    unsigned char* data;
    pnmval_check_path(name, PNMVAL_RULES_STANDARD, &by_path);
    data = read_file(name, &size);
    if (data != NULL) {
      pnmval_result in_memory;
      /* An empty file is a zero-byte span; the pointer must still be one. */
      pnmval_check_memory(data, size, PNMVAL_RULES_STANDARD, &in_memory);
      free(data);
      if (!same(&by_path, &in_memory)) {
        printf("%s: the path and memory checks disagree: %s, %s\n", name, pnmval_error_name(by_path.error),
               pnmval_error_name(in_memory.error));
        status = 2;
        continue;
      }
    }
    if (by_path.valid) {
      printf("%s: ok\n", name);
    } else {
      /* The message may hold a NUL byte: it is message_length bytes long. */
      printf("%s: %s: ", name, pnmval_error_name(by_path.error));
      fwrite(by_path.message, 1, by_path.message_length, stdout);
      putchar('\n');
      if (status == 0) {
        status = 1;
      }
    }
  }
  return status;
}
