// Linked into a second build of each of pnmval's test programs: every pnmval
// they run reads in the way PNMVAL_TEST_READ_WAY names.
#include <cstdlib>

namespace {

[[maybe_unused]] int const set = ::setenv("PNMVAL_READ", PNMVAL_TEST_READ_WAY, 1);

}  // namespace
