// pnmval: checks one Netpbm image (P1 to P6) and answers with the exit
// status, 0 for a valid file and 1 for anything else.
//
// The run is: one argument, then driver/check_file.hpp's run on it, status
// 0. Every failure leaves through exit_with_error with status 1. Bytes
// after the raster never change the verdict (raster/raster.hpp says which
// of them may be read ahead).
#include "driver/check_file.hpp"

// The checker's names, which stand in pnmval_internal.
using namespace pnmval_internal;

int main(int argc, char** argv) {
  if (argc != 2) {
    exit_with_error(nullptr, PNMVAL_ERROR_ARGUMENT, "Usage: check image_file_name\n");
  }
  check_file(argv[1]);
  return 0;
}
