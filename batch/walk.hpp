// -r: the walk of a directory named. Every regular file below it whose name
// ends in .pbm, .pgm, .ppm or .pnm, in any case, goes to the batch, in a
// stable order: the entries of each directory sorted bytewise (strcmp), a
// subdirectory walked at its place among them. No symbolic link below the
// directory named is followed, nor checked. A directory that cannot be
// opened or read gives a report, and the walk goes on.
//
// Depth first, one directory open at a time: a directory's entries that
// matter (its subdirectories and image files) are read whole, sorted, and
// held until the walk has left it, so memory grows with the depth and the
// size of the directories on the way, never with the whole tree.
#pragma once

#include <string>

#include "batch/workers.hpp"

namespace batch {

void walk_directory(Batch& batch, const std::string& root);

}  // namespace batch
