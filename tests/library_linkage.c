/*
 * Turns the build's linkage macro into a linkable constant; compilation stops if it is undefined.
 */
#include "library_linkage.h"

#if !defined(PNMVAL_LINKED_SHARED)
#error "PNMVAL_LINKED_SHARED must be defined to 0 or 1"
#endif

const int library_linked_shared = PNMVAL_LINKED_SHARED;
