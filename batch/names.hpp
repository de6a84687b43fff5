// Where the names come from: the command line, or a list of NUL-ended names
// (--files0-from), read in pieces so that no name is held longer than the
// path limit however long it runs; and what each name given becomes:
// a file to check, standard input, a directory to walk (walk.hpp) or a
// report of a name too long.
#pragma once

#include <cstddef>
#include <string_view>

#include "batch/options.hpp"
#include "batch/output.hpp"
#include "batch/workers.hpp"

namespace batch {

// A name as read: at most its first path_limit bytes, and whether it ran
// on past them.
struct Name {
  std::string_view bytes;
  bool truncated = false;
  bool stable = false;  // the bytes stay where they are until the run ends
};

// The names of --files0-from=LIST: each ended by a NUL byte, the last one
// perhaps not.
class NameList {
 public:
  // Opens LIST ("-": standard input); a list that cannot be opened ends the
  // run with status 2.
  explicit NameList(const char* list);
  ~NameList();
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  // The next name, valid until the next call; false when there are none
  // left, or when a read failed (then failed(), and the reason has been
  // written to standard error).
  bool next(Name& name);
  bool failed() const { return failed_; }
  // Names handed to `batch` are published before each read of the list,
  // which may wait.
  void publish_before_reads(Batch* batch) { batch_ = batch; }
  bool on_standard_input() const { return descriptor_ == 0; }

 private:
  bool fill();

  const char* list_;
  int descriptor_;
  Batch* batch_ = nullptr;
  bool at_end_ = false;
  bool failed_ = false;
  std::size_t next_ = 0;  // buffer_[next_, end_) is still to be taken
  std::size_t end_ = 0;
  char held_[path_limit];  // the first bytes of a name that a read cut
  char buffer_[64 * 1024];
};

// Hands one name given, on the command line or in a list, to the batch.
// `list_on_standard_input`: standard input holds the names, so "-" cannot
// be an image.
void give_name(Batch& batch, const Options& options, const Name& name, bool list_on_standard_input);

}  // namespace batch
