/* Calls into libpnmval with numbers that name no enumerator, made from C,
 * where an enum is an integer type and any int converts to it: a C++ caller
 * cannot make such a value without undefined behaviour. For
 * tests/library_test.cpp and tests/context_test.cpp. */
#ifndef PNMVAL_TESTS_LIBRARY_C_CALLS_H
#define PNMVAL_TESTS_LIBRARY_C_CALLS_H

#include <stddef.h>

#include "pnmval.h"

#ifdef __cplusplus
extern "C" {
#endif

pnmval_error check_memory_with_rules_number(const void* data, size_t size, int rules, pnmval_result* result);
pnmval_error check_fd_with_rules_number(int fd, int rules, pnmval_result* result);
pnmval_error check_path_with_rules_number(const char* path, int rules, pnmval_result* result);
pnmval_error check_at_with_rules_number(int folder, const char* name, int rules, pnmval_result* result);
const char* error_name_of_number(int error);
const char* rules_name_of_number(int rules);

#ifdef __cplusplus
}
#endif

#endif
