// pnmval: checks one Netpbm image (P1 to P6) and answers with the exit
// status, 0 for a valid file and 1 for anything else.
//
// The run is: one argument, open the file, read the header field by field,
// check the raster the header announces, close, status 0. Every failure leaves
// through exit_with_error with status 1. Bytes after the raster never change
// the verdict (raster/raster.hpp says which of them may be read ahead).
#include <cstdio>

#include "driver/check_image.hpp"
#include "driver/exit_with_error.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    exit_with_error(nullptr, "Usage: check image_file_name\n");
  }
  std::FILE* const stream = std::fopen(argv[1], "r");
  if (stream == nullptr) {
    exit_with_error(nullptr, "Cannot open file %s\n", argv[1]);
  }

  check_image(stream);
  std::fclose(stream);
  return 0;
}
