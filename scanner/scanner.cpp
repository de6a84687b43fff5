#include "scanner/scanner.hpp"

std::uint64_t line_number = 0;
