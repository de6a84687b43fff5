// The io_uring way where the build found no liburing: never available.
#include "batch/reader_uring.hpp"

namespace batch {

bool uring_works(std::string& why) {
  why = "this pnmval was built without liburing";
  return false;
}

std::unique_ptr<UringReader> UringReader::open() { return nullptr; }

UringReader::~UringReader() = default;

void UringReader::check(PathCheck* checks, std::size_t count, pnmval_rules rules, Folders& /*folders*/) {
  for (std::size_t i = 0; i < count; ++i) {
    pnmval_check_path(checks[i].name, rules, checks[i].result);
  }
}

}  // namespace batch
