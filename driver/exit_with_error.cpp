#include "driver/exit_with_error.hpp"

#include <cstdarg>
#include <cstdlib>

#include "builds/build_properties.hpp"

void exit_with_error(std::FILE* stream, const char* format, ...) {
  if constexpr (print_diagnostics) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
  }
  if (stream != nullptr) {
    std::fclose(stream);
  }
  std::exit(1);
}
