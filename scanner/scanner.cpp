/*
 * Gives each thread its own two counters, zero at thread start.
 */
#include "scanner/scanner.hpp"

thread_local constinit std::uint64_t line_number = 0;
thread_local constinit std::uint32_t character_count_in_line = 0;
