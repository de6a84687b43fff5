// The reference for pnmval's files a second: a bare loop of open, read and
// close over a list of files, on N threads, checking nothing.
//
//   bare_loop THREADS LIST [whole]
//
// LIST holds the names, each ended by a NUL byte (as find -print0 writes
// them). Each thread takes the next name from a shared counter, opens the
// file read-only, reads it once into a block of 128 KiB of its own (the
// block pnmval's checker reads into) and closes it; with `whole`, reads it
// to its end in reads of that block, as a check of a large file must. Status 0 when every file
// opened and read, 1 otherwise; nothing is written but the names that failed.
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { block_size = 128 * 1024, max_threads = 1024 };

static char** names;
static size_t name_count;
static atomic_size_t next_name;
static atomic_int failed;
static int whole;

// One read, or reads to the end with `whole`: false when a read failed.
static int read_file(int fd, unsigned char* block) {
  for (;;) {
    ssize_t const got = read(fd, block, block_size);
    if (got < 0) {
      return 0;
    }
    if (!whole || got == 0) {
      return 1;
    }
  }
}

static void* loop(void* unused) {
  (void)unused;
  unsigned char* const block = aligned_alloc(4096, block_size);
  if (block == NULL) {
    atomic_store(&failed, 1);
    return NULL;
  }
  for (;;) {
    size_t const i = atomic_fetch_add_explicit(&next_name, 1, memory_order_relaxed);
    if (i >= name_count) {
      break;
    }
    int const fd = open(names[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !read_file(fd, block)) {
      fprintf(stderr, "bare_loop: %s\n", names[i]);
      atomic_store(&failed, 1);
    }
    if (fd >= 0) {
      close(fd);
    }
  }
  free(block);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "whole") == 0)) {
    fprintf(stderr, "usage: bare_loop THREADS LIST [whole]\n");
    return 2;
  }
  whole = argc == 4;
  long const threads = strtol(argv[1], NULL, 10);
  if (threads < 1 || threads > max_threads) {
    fprintf(stderr, "bare_loop: THREADS must be 1 to %d\n", max_threads);
    return 2;
  }
  // The list, read whole, and its names pointed at where they lie.
  int const list = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (list < 0 || fstat(list, &status) != 0) {
    perror(argv[2]);
    return 2;
  }
  size_t const size = (size_t)status.st_size;
  char* const bytes = malloc(size + 1);
  size_t have = 0;
  while (bytes != NULL && have < size) {
    ssize_t const got = read(list, bytes + have, size - have);
    if (got <= 0) {
      perror(argv[2]);
      return 2;
    }
    have += (size_t)got;
  }
  close(list);
  if (bytes == NULL) {
    return 2;
  }
  bytes[size] = '\0';
  for (size_t i = 0; i < size; ++i) {
    name_count += bytes[i] == '\0';
  }
  name_count += size > 0 && bytes[size - 1] != '\0';
  names = malloc((name_count + 1) * sizeof *names);
  if (names == NULL) {
    return 2;
  }
  size_t n = 0;
  for (size_t at = 0; at < size; at += strlen(bytes + at) + 1) {
    names[n++] = bytes + at;
  }

  pthread_t ids[max_threads];
  for (long t = 0; t < threads; ++t) {
    if (pthread_create(&ids[t], NULL, loop, NULL) != 0) {
      fprintf(stderr, "bare_loop: cannot start thread %ld\n", t);
      return 2;
    }
  }
  for (long t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
  }
  return atomic_load(&failed) ? 1 : 0;
}
