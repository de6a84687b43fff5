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
 * a result. The entries without a checker are checks on the calling
 * thread's context, as a checker's are on its own: it keeps no state
 * between calls but that context, its options (pnmval_set_thread_options)
 * and a block of 128 KiB for the descriptor and path entries, made on that
 * thread's first such call and freed when the thread ends (or when the
 * library is unloaded); the memory entry allocates nothing. Every function may be
 * called from many threads at once (a checker, below, by one at a time).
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
#define PNMVAL_VERSION_MINOR 3
#define PNMVAL_VERSION_PATCH 0
/* The version this header belongs to, as MAJOR * 10000 + MINOR * 100 + PATCH. */
#define PNMVAL_VERSION (PNMVAL_VERSION_MAJOR * 10000 + PNMVAL_VERSION_MINOR * 100 + PNMVAL_VERSION_PATCH)
#define PNMVAL_VERSION_STRING "1.3.0"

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
  /* A null pointer, a negative or closed descriptor, unknown rules, a size
   * over PTRDIFF_MAX (since 1.3). */
  PNMVAL_ERROR_ARGUMENT = 12,
  /* The thread's block, or a checker's stack at its first feed (since 1.3),
   * could not be allocated. */
  PNMVAL_ERROR_NO_MEMORY = 13,
  /* "Width N over the limit L", and likewise "Height", "Values" (pixels
   * times samples) and "Raster bytes" (of a binary raster): the header
   * announces an image over one of a checker's limits (since 1.2). */
  PNMVAL_ERROR_LIMIT = 14,
  /* "Interrupted by a signal": a read of a checker made with
   * PNMVAL_CHECKER_STOP_ON_SIGNAL was cut short by a signal (since 1.2). */
  PNMVAL_ERROR_INTERRUPTED = 15,
  /* "Buffer of N bytes too small: the image takes M bytes", "Stride S
   * below the B bytes of a row", "No buffer for the image: ...": a
   * decoding call's memory cannot hold the image its header announces;
   * refused after the header, before anything is written (since 1.3). */
  PNMVAL_ERROR_BUFFER = 16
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
  int32_t max_value; /* 1 for PBM, which carries none */
  int64_t line;      /* the 0-based line that the message names, or -1 */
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
PNMVAL_API pnmval_error pnmval_check_memory(const void* data, size_t size, pnmval_rules rules, pnmval_result* result);

/* Checks the image read from `fd` at its current position. The descriptor is
 * left open and is the caller's. A pipe, FIFO or terminal is read as a
 * stream: the call returns once the raster is complete, without waiting for
 * more. A regular file may be read up to 128 KiB past the raster. One opened
 * with O_DIRECT is read through the page cache: the flag is taken off its
 * open file for the check and put back after (since 1.2). */
PNMVAL_API pnmval_error pnmval_check_fd(int fd, pnmval_rules rules, pnmval_result* result);

/* Opens `path` read-only and checks it as pnmval_check_fd does. */
PNMVAL_API pnmval_error pnmval_check_path(const char* path, pnmval_rules rules, pnmval_result* result);

/* As pnmval_check_path, with `name` opened relative to the folder open as
 * `folder`, as openat(2) does (AT_FDCWD: the working folder; an absolute
 * name ignores it). "Cannot open file NAME" names `name` as given (since
 * 1.3). */
PNMVAL_API pnmval_error pnmval_check_at(int folder, const char* name, pnmval_rules rules, pnmval_result* result);

/* Opens `name` read-only (with O_CLOEXEC, again when a signal cuts the open
 * short) relative to `folder` as pnmval_check_at does, for a caller that
 * reads the file itself, to feed a checker: PNMVAL_OK with *fd set, the
 * caller's to close, or the failure the path entries give, in *result
 * (started first; it may be NULL) and returned, with *fd -1 (since 1.3). */
PNMVAL_API pnmval_error pnmval_open_at(int folder, const char* name, int* fd, pnmval_result* result);

/* Sets *result as a check that has not started: nothing read, every field
 * as the entries start it (header fields -1, format 0, the message empty)
 * (since 1.3). */
PNMVAL_API void pnmval_result_init(pnmval_result* result);

/* The message of `result`, whole: for PNMVAL_ERROR_OPEN, "Cannot open file
 * NAME" with the `name_length` bytes at `name` as NAME (the name the entry
 * was given: result->message holds only the first bytes of a long one);
 * for any other result, result->message. Writes at most `size` bytes at
 * `buffer`, the last of them a NUL (nothing when `size` is 0), and returns
 * the whole message's length, as snprintf does; the message may hold a
 * NUL (since 1.3). */
PNMVAL_API size_t pnmval_result_message(const pnmval_result* result, const char* name, size_t name_length, char* buffer,
                                        size_t size);

/* The words of a front end that checks the files of folders, so that every
 * one says the same (since 1.3). Sets *result (which may be NULL) as the
 * failure of a folder and returns its error:
 *   PNMVAL_ERROR_OPEN: "Cannot open directory: REASON", it cannot be opened;
 *   PNMVAL_ERROR_READ: "Cannot read directory: REASON", its entries cannot be
 *   read to their end; with system_error EISDIR, "Is a directory": a folder
 *   named where a file is checked, and not walked.
 * REASON is the system's text for errno `system_error`, which the result
 * keeps. Any other error gives PNMVAL_ERROR_ARGUMENT. */
PNMVAL_API pnmval_error pnmval_folder_failure(pnmval_error error, int system_error, pnmval_result* result);

/* Stable lowercase names: "ok", "cannot-open", "cannot-read",
 * "line-too-long", "field-missing", "bad-magic-number", "invalid-field",
 * "max-value-over-bound", "short-raster", "sample-over-max-value",
 * "bad-pbm-digit", "invalid-sample", "bad-argument", "out-of-memory",
 * "over-limit", "interrupted", "buffer-too-small"; "unknown" for any other
 * number. */
PNMVAL_API const char* pnmval_error_name(pnmval_error error);

/* "standard", "accept-zero", "long-lines"; "unknown" for any other number. */
PNMVAL_API const char* pnmval_rules_name(pnmval_rules rules);

/* Sets *rules to the rules of that name and returns 1; 0 for any other name
 * (then *rules is left as it was). */
PNMVAL_API int pnmval_rules_from_name(const char* name, pnmval_rules* rules);

/* PNMVAL_VERSION and PNMVAL_VERSION_STRING of the library loaded, which may
 * differ from those of the header a program was built with. */
PNMVAL_API unsigned pnmval_version(void);
PNMVAL_API const char* pnmval_version_string(void);

/* ---- What a file that is not a Netpbm image looks like (since 1.3) ------
 *
 * The name of the format whose signature the first `size` bytes at `data`
 * open with, or NULL when they open with none the library knows (or `data`
 * is NULL): "PNG", "JPEG", "GIF", "BMP", "TIFF", "WebP", "gzip", "zip",
 * "PDF", "PostScript", "bzip2", "xz", "zstd", "QOI", "JPEG XL", "JPEG 2000",
 * and "PAM" or "PFM" for the Netpbm family's formats that are not PBM, PGM
 * or PPM. No image that a check accepts has one: a name tells what a file
 * refused at its magic number or its first line (a check whose result has
 * format 0) is instead. The verdict and the message stay the check's own.
 * The first PNMVAL_SIGNATURE_SIZE bytes of a file (or all of a shorter one)
 * are enough; more are never read. The name is a static string. */
#define PNMVAL_SIGNATURE_SIZE 16
PNMVAL_API const char* pnmval_signature_name(const void* data, size_t size);

/* ---- Checkers (since 1.2) ------------------------------------------------
 *
 * A checker owns what checks need between calls: its rules and limits, a
 * block of 128 KiB for descriptors, and, for an input fed in pieces, a
 * stack of its own on which that check waits for the next piece. Made once,
 * it checks any number of images, one at a time: a checker is used by one
 * thread at a time (different checkers by as many threads as there are).
 * pnmval_checker_new allocates the checker and its block; its checks
 * allocate nothing but the stack, mapped at the first feed (since 1.3: a
 * feed or finish that cannot map it is decided with
 * PNMVAL_ERROR_NO_MEMORY).
 *
 *   pnmval_checker_options options;
 *   pnmval_checker_options_init(&options);
 *   options.max_values = 100000000;
 *   pnmval_checker *checker = pnmval_checker_new(&options);
 *   ...
 *   size_t used;
 *   if (pnmval_checker_feed(checker, piece, size, &used, &result) == PNMVAL_DECIDED)
 *     ... result is the verdict; the next image starts at piece + used ...
 *   ...
 *   pnmval_checker_finish(checker, &result);  (at the end of the input)
 *   pnmval_checker_free(checker); */

typedef struct pnmval_checker pnmval_checker;

/* A checker's reads from a descriptor stop at a signal: a read that a
 * signal interrupts (EINTR) ends the check with PNMVAL_ERROR_INTERRUPTED,
 * where otherwise the read is made again. The signal's handler must be set
 * without SA_RESTART. */
#define PNMVAL_CHECKER_STOP_ON_SIGNAL 1u

/* A checker's options. Set `size` to sizeof(pnmval_checker_options) (as
 * pnmval_checker_options_init does): fields added in later versions go at
 * the end, and a library reads only the `size` bytes a caller gives. */
typedef struct pnmval_checker_options {
  size_t size;
  pnmval_rules rules; /* PNMVAL_RULES_STANDARD by default */
  unsigned flags;     /* PNMVAL_CHECKER_STOP_ON_SIGNAL, or 0 */
  /* Limits, each 0 for none (the default): an image whose header announces
   * more is refused after the header, before any raster byte is read,
   * with PNMVAL_ERROR_LIMIT. Values are pixels times samples (three for
   * PPM); raster bytes are those of a binary raster (P4, P5, P6), which
   * its header gives: a plain raster's bytes are known only at its end,
   * and max_values bounds it. */
  uint64_t max_width;
  uint64_t max_height;
  uint64_t max_values;
  uint64_t max_raster_bytes;
} pnmval_checker_options;

/* Sets every option to its default, and `size`. */
PNMVAL_API void pnmval_checker_options_init(pnmval_checker_options* options);

/* A new checker with `options` (NULL for the defaults), or NULL with errno
 * set: EINVAL for unknown rules, a size below that of version 1.2's
 * options (48 bytes on LP64), or bytes past this library's options that are
 * not zero (fields of a later version set to other than their defaults);
 * ENOMEM when it cannot be allocated. Fields past the caller's `size` take
 * their defaults. */
PNMVAL_API pnmval_checker* pnmval_checker_new(const pnmval_checker_options* options);

/* Frees the checker, and whatever it holds (a check in progress is given
 * up). NULL is ignored. */
PNMVAL_API void pnmval_checker_free(pnmval_checker* checker);

/* As pnmval_check_memory, pnmval_check_fd and pnmval_check_path, with the
 * checker's rules and limits and its block. A check on a descriptor keeps
 * what it read past the image's raster, and the next check on the same
 * descriptor starts with those bytes while the descriptor is where that
 * check left it: the same number, device and inode, and, on a file that
 * can seek, the same offset and a file no shorter (since 1.3; an lseek, a
 * reopen or a truncation since then gives the verdict of the bytes at the
 * descriptor's position, as pnmval_check_fd does). So images that follow
 * each other in a pipe or a file are each checked by one call after the
 * other. A failed check on a descriptor, a check on another descriptor, on
 * a path or a name, a fed check and pnmval_checker_reset drop them;
 * pnmval_checker_check_memory keeps them. Each call gives up a fed check in
 * progress. */
PNMVAL_API pnmval_error pnmval_checker_check_memory(pnmval_checker* checker, const void* data, size_t size,
                                                    pnmval_result* result);
PNMVAL_API pnmval_error pnmval_checker_check_fd(pnmval_checker* checker, int fd, pnmval_result* result);
PNMVAL_API pnmval_error pnmval_checker_check_path(pnmval_checker* checker, const char* path, pnmval_result* result);
/* As pnmval_check_at, with the checker's options (since 1.3). */
PNMVAL_API pnmval_error pnmval_checker_check_at(pnmval_checker* checker, int folder, const char* name,
                                                pnmval_result* result);

/* The options of the calling thread's checks by pnmval_check_memory,
 * pnmval_check_fd, pnmval_check_path and pnmval_check_at: its flags and
 * limits, read as pnmval_checker_new reads them (NULL: the defaults again);
 * each call still names its own rules, and `options->rules` is only
 * checked. They hold for the thread until it ends or sets others. Returns 0,
 * EINVAL for options that pnmval_checker_new refuses, ENOMEM when the
 * thread's context (its block) cannot be allocated (since 1.3). */
PNMVAL_API int pnmval_set_thread_options(const pnmval_checker_options* options);

/* The bytes that the calling thread's checks of descriptors, names and
 * paths have read (pnmval_check_fd, _path and _at, and a checker's
 * _check_fd, _check_path and _check_at), summed since the thread began; not
 * the bytes a caller feeds or hands over in memory, which it counts itself.
 * For a caller's rate of bytes a second, with no system call of its own
 * (since 1.3). */
PNMVAL_API uint64_t pnmval_thread_bytes_read(void);

/* What pnmval_checker_feed answers. */
typedef enum pnmval_feed_state {
  /* The bytes fed so far do not decide: every byte of the piece was used,
   * and the check waits for the next piece. */
  PNMVAL_NEED_MORE = 0,
  /* The check has ended: *result holds its verdict, *used the bytes of
   * this piece that the image took. */
  PNMVAL_DECIDED = 1
} pnmval_feed_state;

/* Feeds the `size` bytes at `data`, the next piece of an image, to the
 * check in progress (or to a new one, when none is). The check runs as far
 * as the bytes at hand take it: a bad image is decided at the piece that
 * holds its first bad byte, one over a limit at the piece that ends its
 * header, a valid one at the piece that completes its raster (but for a
 * plain raster whose last value ends the piece: only a separator after it,
 * or the end of the input, ends that value). Where the pieces are cut
 * never changes a verdict, a message or a count: the result is the one
 * pnmval_checker_check_memory gives for the image's bytes. Nothing of a
 * piece is copied but the byte of a two-byte sample that a piece ends in;
 * the caller may reuse a piece's memory once the call returns. After
 * PNMVAL_DECIDED, the next feed starts a new image, and *used tells the
 * caller where it starts in the piece. An empty piece (`data` may then be
 * NULL) changes nothing. A bad argument (a null checker, a null `data` with
 * a size, or a null `used`) is decided at once with PNMVAL_ERROR_ARGUMENT, and
 * leaves the check in progress as it was. */
PNMVAL_API pnmval_feed_state pnmval_checker_feed(pnmval_checker* checker, const void* data, size_t size, size_t* used,
                                                 pnmval_result* result);

/* Ends the input of the check in progress (one started with nothing fed,
 * when none is) and gives its verdict: what needs the end to be known (a
 * short raster, a missing field, a plain raster's last value) is decided
 * here. */
PNMVAL_API pnmval_error pnmval_checker_finish(pnmval_checker* checker, pnmval_result* result);

/* For a caller that reads the input it feeds: ends the check in progress
 * because a read failed with errno `system_error`. The result holds the
 * header fields and counts the check had read, as pnmval_checker_finish
 * gives them, and the failure "Read error: REASON" (PNMVAL_ERROR_READ), or,
 * for EINTR with PNMVAL_CHECKER_STOP_ON_SIGNAL, "Interrupted by a signal"
 * (since 1.3). */
PNMVAL_API pnmval_error pnmval_checker_fail_read(pnmval_checker* checker, int system_error, pnmval_result* result);

/* Gives up a fed check in progress and drops the bytes a descriptor's check
 * kept; the checker is as new. */
PNMVAL_API void pnmval_checker_reset(pnmval_checker* checker);

/* ---- Decoding (since 1.3) ------------------------------------------------
 *
 * A decoding call is the check of the same name, which also hands each
 * value it has checked to the caller's memory in the same pass: its
 * verdict, message and counts are the check's, byte for byte, but for the
 * one failure of its own, PNMVAL_ERROR_BUFFER. The values are those the
 * file states, in its order:
 * - height rows of row_bytes bytes each, `stride` bytes apart (the last row
 *   needs only its row_bytes);
 * - a row: width pixels of samples_per_pixel samples (3 for PPM, R, G, B as
 *   the file gives them; else 1), each sample bytes_per_sample bytes in the
 *   machine's byte order: 1 byte when the max value is at most 255, 2 up to
 *   65535, 4 for the max value 65536 (whose sample 65536 a plain raster may
 *   hold); no sample is scaled to another max value;
 * - PBM (P1, P4): a byte per pixel, 1 for black and 0 for white as the
 *   format says, or, with PNMVAL_OUTPUT_PBM_WHITE_255, 0 for black and 255
 *   for white as viewers show it.
 * A bad image leaves in the memory the values decoded before its failure:
 * result->values_read of them (for P4, the pixels of values_read raster
 * bytes). Nothing is ever written past the image's bytes at its stride, nor
 * in the gap between a row's bytes and the next row's start.
 *
 *   pnmval_output output;
 *   pnmval_output_init(&output, pixels, capacity, 0);
 *   if (pnmval_decode_memory(bytes, size, PNMVAL_RULES_STANDARD, &output, &result) == PNMVAL_OK)
 *     ... output.image describes the pixels ...
 *
 * A caller that learns the image's size only from its header sets
 * `prepare`, which the call invokes once the header is read (and within a
 * checker's limits), before any raster byte is read: it sizes the memory
 * from the description. */

/* An image as its header describes it. */
typedef struct pnmval_image_info {
  int format; /* 1 to 6 */
  int32_t width;
  int32_t height;
  int32_t max_value;     /* 1 for PBM */
  int samples_per_pixel; /* 3 for PPM, else 1 */
  int bytes_per_sample;  /* 1, 2 or 4, as above */
  uint64_t row_bytes;    /* width * samples_per_pixel * bytes_per_sample */
} pnmval_image_info;

/* The bytes an image takes with rows `stride` bytes apart (0: row_bytes):
 * (height - 1) * stride + row_bytes, and 0 for an image of no pixel;
 * UINT64_MAX when that does not fit 64 bits or stride is below row_bytes. */
PNMVAL_API uint64_t pnmval_image_size(const pnmval_image_info* image, size_t stride);

/* PBM pixels as 0 for black and 255 for white. */
#define PNMVAL_OUTPUT_PBM_WHITE_255 1u

/* Where a decoding call puts the image. Set `size` to sizeof(pnmval_output)
 * (as pnmval_output_init does): fields added in later versions go at the
 * end. */
typedef struct pnmval_output {
  size_t size;
  void* pixels; /* `capacity` bytes */
  size_t capacity;
  size_t stride;  /* bytes from a row's start to the next one's; 0: row_bytes */
  unsigned flags; /* PNMVAL_OUTPUT_PBM_WHITE_255, or 0 */
  /* None, or called with the image once its header is read, before any
   * raster byte: it may set pixels, capacity and stride, and returns 0 to
   * go on, anything else to refuse the image (PNMVAL_ERROR_BUFFER). A fed
   * checker calls it from pnmval_checker_feed or _finish, on the checker's
   * own stack of 256 KiB: it must not call the checker. */
  int (*prepare)(struct pnmval_output* output, const pnmval_image_info* image);
  void* context; /* the caller's, for prepare */
  /* Written by the call: the image, once its header is read (format 0
   * before). */
  pnmval_image_info image;
} pnmval_output;

/* Sets `size`, pixels, capacity and stride, and every other field to 0. */
PNMVAL_API void pnmval_output_init(pnmval_output* output, void* pixels, size_t capacity, size_t stride);

/* As pnmval_check_memory, _fd and _path, decoding into `output`. A null
 * output, or one whose size is below version 1.3's, is a bad argument. */
PNMVAL_API pnmval_error pnmval_decode_memory(const void* data, size_t size, pnmval_rules rules, pnmval_output* output,
                                             pnmval_result* result);
PNMVAL_API pnmval_error pnmval_decode_fd(int fd, pnmval_rules rules, pnmval_output* output, pnmval_result* result);
PNMVAL_API pnmval_error pnmval_decode_path(const char* path, pnmval_rules rules, pnmval_output* output,
                                           pnmval_result* result);

/* Every check of the checker after this call, from memory, a descriptor, a
 * path or fed pieces, decodes into `output` (each image of a stream from
 * its start, after `prepare` if set), with the checker's rules and limits;
 * NULL: they only check again. The checker keeps the pointer: `output`
 * must stay valid while it is set, and the checker writes its `image` (and
 * what prepare sets). A fed check in progress is given up. Returns
 * PNMVAL_OK, or PNMVAL_ERROR_ARGUMENT for a null checker or an output
 * whose size is below version 1.3's. */
PNMVAL_API pnmval_error pnmval_checker_set_output(pnmval_checker* checker, pnmval_output* output);

#ifdef __cplusplus
}
#endif

#endif /* PNMVAL_H */
