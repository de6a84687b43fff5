// Runs whole commands and measures them: wall time and peak resident set.
//
//   measure RUNS -- [NAME=VALUE...] COMMAND [ARGUMENTS...] [-- ...]...
//
// Each round runs every command once, in the order given, so that the
// commands compared alternate; after one unmeasured round (it warms the page
// cache and the loader), RUNS rounds are measured. Every child gets
// /dev/null as standard input and standard output, so `cat FILE` measures
// `cat FILE > /dev/null`. Wall time is taken around fork, exec and wait4;
// the peak resident set is the child's ru_maxrss from wait4. For each command
// one line: median seconds, fastest seconds, largest peak RSS in KiB. Any run
// that does not exit with status 0 ends the measurement with status 2.
//
// C, and nothing allocated: a forked child's peak RSS includes the pages of
// this process it started from, so this process stays small.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { max_commands = 8, max_runs = 20000 };

static char** commands[max_commands];
static double seconds[max_commands][max_runs];
static long peak_kib[max_commands];

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int compare_doubles(const void* a, const void* b) {
  double const x = *(const double*)a;
  double const y = *(const double*)b;
  return (x > y) - (x < y);
}

// NAME=VALUE, with a name of letters, digits and underscores.
static int is_assignment(const char* word) {
  const char* c = word;
  while (*c == '_' || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (c != word && *c >= '0' && *c <= '9')) {
    ++c;
  }
  return c != word && *c == '=';
}

static double run_once(int command) {
  double const start = now();
  pid_t const pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(2);
  }
  if (pid == 0) {
    int const null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) {
      _exit(127);
    }
    // Leading NAME=VALUE words go to the child's environment, as env(1)
    // would put them, without the time of a second exec.
    char** words = commands[command];
    while (*words != NULL && is_assignment(*words)) {
      putenv(*words++);
    }
    execvp(words[0], words);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    exit(2);
  }
  double const elapsed = now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "measure: %s did not exit with status 0 (wait status %d)\n", commands[command][0], status);
    exit(2);
  }
  if (usage.ru_maxrss > peak_kib[command]) {
    peak_kib[command] = usage.ru_maxrss;
  }
  return elapsed;
}

int main(int argc, char** argv) {
  if (argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: measure RUNS -- [NAME=VALUE...] COMMAND [ARGUMENTS...] [-- ...]...\n");
    return 2;
  }
  int const runs = atoi(argv[1]);
  if (runs < 1 || runs > max_runs) {
    fprintf(stderr, "measure: RUNS must be 1 to %d\n", max_runs);
    return 2;
  }
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;  // ends the previous command's arguments
      if (i + 1 < argc) {
        if (count == max_commands) {
          fprintf(stderr, "measure: at most %d commands\n", max_commands);
          return 2;
        }
        commands[count++] = &argv[i + 1];
      }
    }
  }
  for (int command = 0; command < count; ++command) {
    run_once(command);
  }
  for (int run = 0; run < runs; ++run) {
    for (int command = 0; command < count; ++command) {
      seconds[command][run] = run_once(command);
    }
  }
  for (int command = 0; command < count; ++command) {
    qsort(seconds[command], (size_t)runs, sizeof(double), compare_doubles);
    double const median =
        runs % 2 == 1 ? seconds[command][runs / 2] : (seconds[command][runs / 2 - 1] + seconds[command][runs / 2]) / 2;
    printf("%.9f %.9f %ld\n", median, seconds[command][0], peak_kib[command]);
  }
  return 0;
}
