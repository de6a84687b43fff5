// pnmval: checks one Netpbm image (P1 to P6) and answers with the exit
// status, 0 for a valid file and 1 for anything else.
//
// The run is: one argument, open the file, read the header field by field,
// check the raster the header announces, close, status 0. Every failure leaves
// through exit_with_error with status 1. Bytes after the raster are never read.
#include <cstdio>

#include "driver/exit_with_error.hpp"
#include "header/header.hpp"
#include "raster/raster.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    exit_with_error(nullptr, "Usage: check image_file_name\n");
  }
  std::FILE* const stream = std::fopen(argv[1], "r");
  if (stream == nullptr) {
    exit_with_error(nullptr, "Cannot open file %s\n", argv[1]);
  }

  int const format = extract_format(stream);
  int const width = extract_int_value(stream, "width");
  int const height = extract_int_value(stream, "height");
  int const max_value = extract_max_value(stream, format);
  check_image_encoding(stream, format, max_value, width, height);

  std::fclose(stream);
  return 0;
}
