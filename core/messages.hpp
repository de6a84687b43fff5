// The messages that more than one runner of the check words itself, before
// any check starts: the twelve programs end theirs with a line feed, the
// library's results leave it out. A macro, so that the compilers check each
// use's arguments against the format.
#pragma once

// The file named could not be opened: its name, as given.
#define PNMVAL_CANNOT_OPEN_FORMAT "Cannot open file %s"
