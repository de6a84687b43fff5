/* The batch engine for a C caller, the Python module's check_many: names
 * in, results out in the order of the names, the files checked on several
 * threads in bounded memory, as pnmval checks them. One thread at a time
 * calls these for one pnmval_many.
 *
 *   pnmval_many* many = pnmval_many_new(4, PNMVAL_RULES_STANDARD, why, sizeof why);
 *   while there are names:
 *     while (!pnmval_many_add(many, name, length)) take results;
 *   pnmval_many_end(many);
 *   while (!pnmval_many_drained(many)) take results;
 *   pnmval_many_free(many);
 *
 * A result is exactly what pnmval_check_path gives for its name. */
#ifndef PNMVAL_ENGINE_MANY_H
#define PNMVAL_ENGINE_MANY_H

#include <stddef.h>

#include "pnmval.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pnmval_many pnmval_many;

/* The most names added and not yet taken, and the most threads: a larger
 * number counts as this. */
size_t pnmval_many_window(void);
unsigned pnmval_many_most_threads(void);

/* `threads` threads that check (none start before a name waits), the
 * caller's not among them; one fewer where `threads` is at least the CPUs
 * this process may run on, since the caller's thread has the results to
 * make. NULL, with `why` (of `why_size` bytes) saying why, when PNMVAL_READ
 * asks for a way of reading that cannot be had (errno EINVAL) or memory is
 * short (ENOMEM). */
pnmval_many* pnmval_many_new(unsigned threads, pnmval_rules rules, char* why, size_t why_size);
/* The name of `length` bytes, copied: 1 added, 0 when the window is full
 * until results are taken. A name that no system call takes (too long) is
 * checked at once, on the calling thread. */
int pnmval_many_add(pnmval_many* many, const char* name, size_t length);
/* No more names. */
void pnmval_many_end(pnmval_many* many);
/* Up to `most` results, in order; 0 when none came within `milliseconds`
 * (-1: no limit) or once drained. */
size_t pnmval_many_take(pnmval_many* many, pnmval_result* results, size_t most, int milliseconds);
/* The names have ended and every result has been taken. */
int pnmval_many_drained(const pnmval_many* many);
/* Ends the run: names not yet checked are not. Waits for the checks under
 * way for a second at most: a thread still in a check then (the open of a
 * FIFO that no one writes, a stalled disk) ends by itself once its call
 * returns, and frees what the run holds. NULL is fine. */
void pnmval_many_free(pnmval_many* many);

#ifdef __cplusplus
}
#endif

#endif
