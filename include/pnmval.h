/* libpnmval: the strict Netpbm checker of the pnmval programs, as a C library.
 *
 *   #include <pnmval.h>
 *   pnmval_result result;
 *   if (pnmval_check_memory(bytes, size, PNMVAL_RULES_STANDARD, &result) != PNMVAL_OK)
 *     fprintf(stderr, "%s\n", result.message);
 *
 * One image a call, PBM, PGM or PPM, in the ASCII (P1, P2, P3) or binary
 * (P4, P5, P6) encoding, from its first byte to the last byte of the raster
 * its header announces. The verdict and the message are those of the
 * programs: pnmval05's for the standard rules, pnmval00's checker for
 * accept-zero, pnmval07's for long-lines. Bytes after the raster never
 * change the verdict.
 *
 * The library never ends the process, never writes to any stream and never
 * aborts: every failure, a bad argument or a failed allocation included, is
 * a result. It keeps no state between calls but one block of 128 KiB per
 * thread for the descriptor and path entries, made on that thread's first
 * such call and freed when the thread ends; the memory entry allocates
 * nothing. Every function may be called from many threads at once.
 *
 * The numbers of the enums below are stable: a number, once given, keeps
 * its meaning and is never reused. Whatever would change the layout of
 * pnmval_result takes a new SONAME. */
#ifndef PNMVAL_H
#define PNMVAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PNMVAL_VERSION_MAJOR 1
#define PNMVAL_VERSION_MINOR 1
#define PNMVAL_VERSION_PATCH 0
/* The version this header belongs to, as MAJOR * 10000 + MINOR * 100 + PATCH. */
#define PNMVAL_VERSION (PNMVAL_VERSION_MAJOR * 10000 + PNMVAL_VERSION_MINOR * 100 + PNMVAL_VERSION_PATCH)
#define PNMVAL_VERSION_STRING "1.1.0"

#if defined(__GNUC__)
#define PNMVAL_API __attribute__((visibility("default")))
#else
#define PNMVAL_API
#endif

/* The rules a check applies. */
typedef enum pnmval_rules {
  /* Lines of at most 70 bytes, the line feed included; width, height and
   * max value at least 1. */
  PNMVAL_RULES_STANDARD = 0,
  /* As standard, but width, height and max value may be 0. */
  PNMVAL_RULES_ACCEPT_ZERO = 1,
  /* Lines of at most 100 bytes; the byte over the limit ends the token input
   * silently, as if the file ended there. */
  PNMVAL_RULES_LONG_LINES = 2
} pnmval_rules;

/* What a check found: PNMVAL_OK, or the one failure that ended it. */
typedef enum pnmval_error {
  PNMVAL_OK = 0,
  /* "Cannot open file NAME": the path entry could not open the file. */
  PNMVAL_ERROR_OPEN = 1,
  /* "Read error: REASON": a read failed before the check could end (a
   * directory, an I/O error); system_error holds errno. */
  PNMVAL_ERROR_READ = 2,
  /* "Line N too long : read characters 71 superior to 70" */
  PNMVAL_ERROR_LINE_TOO_LONG = 3,
  /* "Value FIELD is missing": the input ends before a header field. */
  PNMVAL_ERROR_FIELD_MISSING = 4,
  /* "First byte equal to C and not P", "Second byte equal to C and not 1, 2,
   * 3, 4, 5 or 6" */
  PNMVAL_ERROR_MAGIC_NUMBER = 5,
  /* "Invalid FIELD TOKEN": width, height or max value not a decimal number
   * in range. */
  PNMVAL_ERROR_INVALID_FIELD = 6,
  /* "Max value N superior to allowed upper bound 65536" */
  PNMVAL_ERROR_MAX_VALUE_BOUND = 7,
  /* "Incorrect number of values: ...", "Incorrect number of bytes : ...":
   * the raster ends early. */
  PNMVAL_ERROR_SHORT_RASTER = 8,
  /* "value V in PPM/PGM superior to max value M" */
  PNMVAL_ERROR_SAMPLE_OVER_MAX = 9,
  /* "invalid character C in PBM ASCII at line N" */
  PNMVAL_ERROR_PBM_DIGIT = 10,
  /* "invalid value TOKEN in PPM/PGM at line N" */
  PNMVAL_ERROR_INVALID_SAMPLE = 11,
  /* A null pointer, a negative or closed descriptor, unknown rules. */
  PNMVAL_ERROR_ARGUMENT = 12,
  /* The thread's block could not be allocated. */
  PNMVAL_ERROR_NO_MEMORY = 13
} pnmval_error;

/* Room for a message and its NUL. Every message fits but "Cannot open file
 * NAME" with a NAME of more than 238 bytes, which is cut to the first
 * PNMVAL_MESSAGE_SIZE - 1 bytes. */
#define PNMVAL_MESSAGE_SIZE 256

/* Filled in by every call that is given one. Header fields not yet read
 * when the check ended are -1 (format: 0). */
typedef struct pnmval_result {
  int valid;          /* 1 when the image is valid, else 0 */
  pnmval_error error; /* PNMVAL_OK exactly when valid */
  int system_error;   /* errno for PNMVAL_ERROR_OPEN, _READ, _NO_MEMORY and a
                         closed descriptor; else 0 */
  int format;         /* the magic number's digit, 1 to 6 */
  int32_t width;
  int32_t height;
  int32_t max_value;  /* 1 for PBM, which carries none */
  int64_t line;       /* the 0-based line that the message names, or -1 */
  /* Values the raster must hold and values read before the check ended,
   * each within range: pixels for P1, samples for P2, P3, P5 and P6, bytes
   * (rows of ceil(width / 8)) for P4. */
  uint64_t values_expected;
  uint64_t values_read;
  /* The message as pnmval05 writes it, without its line feed, and
   * NUL-terminated; empty when valid. message_length excludes the final
   * NUL: the message itself may hold one, for the magic number's messages
   * quote the input's byte. */
  size_t message_length;
  char message[PNMVAL_MESSAGE_SIZE];
} pnmval_result;

/* Checks the `size` bytes at `data`, where they are: nothing is copied.
 * Returns result->error (or what it would be, when result is NULL: then no
 * message is formatted). */
PNMVAL_API pnmval_error pnmval_check_memory(const void *data, size_t size, pnmval_rules rules,
                                            pnmval_result *result);

/* Checks the image read from `fd` at its current position. The descriptor is
 * left open and is the caller's. A pipe, FIFO or terminal is read as a
 * stream: the call returns once the raster is complete, without waiting for
 * more. A regular file may be read up to 128 KiB past the raster. */
PNMVAL_API pnmval_error pnmval_check_fd(int fd, pnmval_rules rules, pnmval_result *result);

/* Opens `path` read-only and checks it as pnmval_check_fd does. */
PNMVAL_API pnmval_error pnmval_check_path(const char *path, pnmval_rules rules, pnmval_result *result);

/* Stable lowercase names: "ok", "cannot-open", "cannot-read",
 * "line-too-long", "field-missing", "bad-magic-number", "invalid-field",
 * "max-value-over-bound", "short-raster", "sample-over-max-value",
 * "bad-pbm-digit", "invalid-sample", "bad-argument", "out-of-memory";
 * "unknown" for any other number. */
PNMVAL_API const char *pnmval_error_name(pnmval_error error);

/* "standard", "accept-zero", "long-lines"; "unknown" for any other number. */
PNMVAL_API const char *pnmval_rules_name(pnmval_rules rules);

/* Sets *rules to the rules of that name and returns 1; 0 for any other name
 * (then *rules is left as it was). */
PNMVAL_API int pnmval_rules_from_name(const char *name, pnmval_rules *rules);

/* PNMVAL_VERSION and PNMVAL_VERSION_STRING of the library loaded, which may
 * differ from those of the header a program was built with. */
PNMVAL_API unsigned pnmval_version(void);
PNMVAL_API const char *pnmval_version_string(void);

#ifdef __cplusplus
}
#endif

#endif /* PNMVAL_H */
