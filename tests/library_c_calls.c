/*
 * Forwards each call to the libpnmval entry it wraps, casting a plain int to the enum and handing
 * back the library's answer unchanged.
 */
#include "library_c_calls.h"

/* The number is not range-checked here, so that 7 or -1 reaches the library's own argument check. */
pnmval_error check_memory_with_rules_number(const void* data, size_t size, int rules, pnmval_result* result) {
  return pnmval_check_memory(data, size, (pnmval_rules)rules, result);
}

pnmval_error check_fd_with_rules_number(int fd, int rules, pnmval_result* result) {
  return pnmval_check_fd(fd, (pnmval_rules)rules, result);
}

pnmval_error check_path_with_rules_number(const char* path, int rules, pnmval_result* result) {
  return pnmval_check_path(path, (pnmval_rules)rules, result);
}

pnmval_error check_at_with_rules_number(int folder, const char* name, int rules, pnmval_result* result) {
  return pnmval_check_at(folder, name, (pnmval_rules)rules, result);
}

/* Returns the library's own pointer; nothing is copied here. */
const char* error_name_of_number(int error) { return pnmval_error_name((pnmval_error)error); }

const char* rules_name_of_number(int rules) { return pnmval_rules_name((pnmval_rules)rules); }
