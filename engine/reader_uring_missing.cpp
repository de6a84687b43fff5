// The io_uring way where the build found no liburing: never available.
#include "engine/reader_uring.hpp"

#include <cstdio>

namespace engine {

bool uring_works(char* why, std::size_t size) {
  std::snprintf(why, size, "this pnmval was built without liburing");
  return false;
}

UringReaderPointer UringReader::open() { return nullptr; }

void FreeUringReader::operator()(UringReader* /*reader*/) const {}

UringReader::~UringReader() = default;

void UringReader::check(PathCheck* checks, std::size_t count, pnmval_rules rules, Reader& /*reader*/,
                        Folders& /*folders*/, Decided decided) {
  for (std::size_t i = 0; i < count; ++i) {
    pnmval_check_path(checks[i].name, rules, checks[i].result);
    decided(i);
  }
}

}  // namespace engine
