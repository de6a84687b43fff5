// Whether reading a file's next block on a second thread, while this one
// scans the block before, beats reading and scanning one after the other.
//
//   read_overlap RUNS FILE
//
// The file is read in blocks of 128 KiB, as the checker reads, and each
// block is scanned PASSES times by memchr for a byte the file lacks (0 to
// 3 passes: no scan, then a scan as fast as memchr, then slower ones, as a
// stand-in for the kernels' speeds). Three ways:
//   serial   read(2) into one block, then its scan, on this thread;
//   thread   a reader thread read(2)s block N + 1 into the second of two
//            blocks while this thread scans block N; the two hand blocks
//            over by two counters, each side spinning up to 4,000 pauses
//            before it sleeps on a futex (the handover of the trial
//            reader, docs/performance.md);
//   thread300  the same with 300 pauses before the sleep.
// For each number of passes one line: the median of RUNS rounds in which
// the ways alternate, in milliseconds, and each threaded way's time over
// the serial one's ("x", below 1: the overlap wins). Run it as the shell runs
// it (bench/run.sh runs it on the plain P2 input, once as it is and once
// on one CPU, `taskset -c 0`, where the two threads share a core, as they
// do when every core is busy).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { block_size = 128 * 1024, max_runs = 101 };

static _Alignas(4096) unsigned char blocks[2][block_size];
static int spins;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void pause_a_little(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A counter in steps of two whose low bit says that the other side sleeps
// on it.
static void wait_past(_Atomic uint32_t* word, uint32_t count) {
  for (int i = 0; i < spins; ++i) {
    if ((atomic_load(word) & ~1U) != count) {
      return;
    }
    pause_a_little();
  }
  for (;;) {
    uint32_t seen = atomic_load(word);
    if ((seen & ~1U) != count) {
      return;
    }
    if ((seen & 1U) == 0 && !atomic_compare_exchange_weak(word, &seen, seen | 1U)) {
      continue;
    }
    syscall(SYS_futex, (uint32_t*)word, FUTEX_WAIT_PRIVATE, seen | 1U, NULL, NULL, 0);
  }
}

static void count_one(_Atomic uint32_t* word) {
  uint32_t const next = (atomic_load(word) & ~1U) + 2U;
  if ((atomic_exchange(word, next) & 1U) != 0) {
    syscall(SYS_futex, (uint32_t*)word, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
  }
}

static _Atomic uint32_t asked;
static _Atomic uint32_t done;
static int file;
static unsigned char* into;
static ssize_t got;
static int stopping;

static void* read_blocks(void* unused) {
  (void)unused;
  uint32_t served = 0;
  for (;;) {
    wait_past(&asked, served);
    served += 2U;
    if (stopping) {
      return NULL;
    }
    got = read(file, into, block_size);
    count_one(&done);
  }
}

static int absent;
static size_t found;

static void scan(const unsigned char* bytes, size_t size, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    found += memchr(bytes, absent, size) != NULL;
  }
}

static double serial(int passes) {
  double const start = now();
  for (;;) {
    ssize_t const n = read(file, blocks[0], block_size);
    if (n <= 0) {
      break;
    }
    scan(blocks[0], (size_t)n, passes);
  }
  return now() - start;
}

static double threaded(int passes) {
  double const start = now();
  stopping = 0;
  atomic_store(&done, 0);
  into = blocks[1];
  atomic_store(&asked, 2U);
  pthread_t thread;
  if (pthread_create(&thread, NULL, read_blocks, NULL) != 0) {
    perror("read_overlap: pthread_create");
    exit(2);
  }
  int at = 1;
  for (;;) {
    // The read asked for last is the one under way.
    wait_past(&done, (atomic_load(&asked) & ~1U) - 2U);
    ssize_t const n = got;
    if (n <= 0) {
      break;
    }
    // Hand the other block over, then scan this one.
    into = blocks[1 - at];
    count_one(&asked);
    scan(blocks[at], (size_t)n, passes);
    at = 1 - at;
  }
  stopping = 1;
  count_one(&asked);
  pthread_join(thread, NULL);
  return now() - start;
}

static int compare(const void* a, const void* b) {
  double const x = *(const double*)a;
  double const y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, compare);
  return values[count / 2];
}

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[1]) < 1 || atoi(argv[1]) > max_runs) {
    fprintf(stderr, "usage: read_overlap RUNS FILE (RUNS 1 to %d)\n", max_runs);
    return 2;
  }
  int const runs = atoi(argv[1]);
  file = open(argv[2], O_RDONLY);
  if (file < 0) {
    perror(argv[2]);
    return 2;
  }
  // A byte value the file lacks, so that memchr reads every byte.
  static uint64_t counts[256];
  for (;;) {
    ssize_t const n = read(file, blocks[0], block_size);
    if (n <= 0) {
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      ++counts[blocks[0][i]];
    }
  }
  absent = -1;
  for (int value = 255; value >= 0 && absent < 0; --value) {
    if (counts[value] == 0) {
      absent = value;
    }
  }
  if (absent < 0) {
    fprintf(stderr, "read_overlap: every byte value occurs in %s\n", argv[2]);
    return 2;
  }
  printf("%-7s %10s %10s %12s %9s %12s\n", "passes", "serial ms", "thread ms", "thread300 ms", "thread x",
         "thread300 x");
  for (int passes = 0; passes <= 3; ++passes) {
    static double times[3][max_runs];
    for (int round = -1; round < runs; ++round) {
      for (int way = 0; way < 3; ++way) {
        lseek(file, 0, SEEK_SET);
        spins = way == 1 ? 4000 : 300;
        double const t = way == 0 ? serial(passes) : threaded(passes);
        if (round >= 0) {
          times[way][round] = t;
        }
      }
    }
    double const s = median(times[0], runs);
    double const t = median(times[1], runs);
    double const u = median(times[2], runs);
    printf("%-7d %10.2f %10.2f %12.2f %9.2f %12.2f\n", passes, s * 1e3, t * 1e3, u * 1e3, t / s, u / s);
  }
  return found == 0 ? 0 : 2;
}
