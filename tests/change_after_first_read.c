// Put before the C library in a program under test (LD_PRELOAD): after the
// program's first read(2) that returns bytes of the file named by
// PNMVAL_TEST_CHANGED_FILE, that file is truncated to PNMVAL_TEST_SHRINK_TO
// bytes, or has the bytes of the file PNMVAL_TEST_APPEND_FROM appended, once.
// So a file changes between two reads of a check, at a known point
// (tests/changing_file_test.cpp).
// This file defines read(2): the C library's header must declare it plainly,
// not as the inline wrapper that _FORTIFY_SOURCE makes of it.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int changed;

// The system's read itself.
static ssize_t real_read(int fd, void* buffer, size_t size) { return (ssize_t)syscall(SYS_read, fd, buffer, size); }

static void change(void) {
  const char* const path = getenv("PNMVAL_TEST_CHANGED_FILE");
  const char* const shrink_to = getenv("PNMVAL_TEST_SHRINK_TO");
  const char* const append_from = getenv("PNMVAL_TEST_APPEND_FROM");
  if (shrink_to != NULL) {
    if (truncate(path, (off_t)strtoll(shrink_to, NULL, 10)) != 0) {
      _exit(97);
    }
    return;
  }
  int const from = open(append_from, O_RDONLY | O_CLOEXEC);
  int const to = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (from < 0 || to < 0) {
    _exit(97);
  }
  static char buffer[65536];
  for (;;) {
    ssize_t const got = real_read(from, buffer, sizeof buffer);
    if (got < 0) {
      _exit(97);
    }
    if (got == 0) {
      break;
    }
    if (write(to, buffer, (size_t)got) != got) {
      _exit(97);
    }
  }
  close(from);
  close(to);
}

ssize_t read(int fd, void* buffer, size_t size) {
  ssize_t const got = real_read(fd, buffer, size);
  if (got > 0 && !changed) {
    const char* const path = getenv("PNMVAL_TEST_CHANGED_FILE");
    struct stat file;
    struct stat named;
    if (path != NULL && fstat(fd, &file) == 0 && stat(path, &named) == 0 && file.st_dev == named.st_dev &&
        file.st_ino == named.st_ino) {
      changed = 1;
      change();
    }
  }
  return got;
}
