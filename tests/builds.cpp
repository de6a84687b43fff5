/*
 * Serves the rows of builds.inc as one constant table.
 */
#include "builds.hpp"

namespace {
constexpr Build builds[] = {
#include "builds.inc"
};
}  // namespace

// The span stays valid: its array has static storage.
std::span<const Build> all_builds() { return builds; }
