/* Which library a build of tests/library_test.cpp is linked against: the
 * test's own code is compiled once, and this one small file once for each
 * linkage, with PNMVAL_LINKED_SHARED 0 or 1. */
#ifndef PNMVAL_TESTS_LIBRARY_LINKAGE_H
#define PNMVAL_TESTS_LIBRARY_LINKAGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when linked against libpnmval.so.1, 0 against libpnmval.a. */
extern const int library_linked_shared;

#ifdef __cplusplus
}
#endif

#endif
