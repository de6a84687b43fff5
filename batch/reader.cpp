#include "batch/reader.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/options.hpp"
#include "batch/reader_uring.hpp"

namespace batch {

namespace {

ReadWay run_way = ReadWay::plain;

}  // namespace

const char* read_way_name(ReadWay way) {
  switch (way) {
    case ReadWay::uring:
      return "uring";
    case ReadWay::threads:
      return "threads";
    case ReadWay::plain:
      return "plain";
  }
  return "plain";
}

ReadWay choose_read_way() {
  const char* const asked = std::getenv("PNMVAL_READ");
  std::string why;
  if (asked == nullptr || *asked == '\0') {
    run_way = uring_works(why) ? ReadWay::uring : ReadWay::threads;
  } else if (std::strcmp(asked, "uring") == 0) {
    if (!uring_works(why)) {
      fatal("PNMVAL_READ=uring: io_uring cannot be used: " + why);
    }
    run_way = ReadWay::uring;
  } else if (std::strcmp(asked, "threads") == 0) {
    run_way = ReadWay::threads;
  } else if (std::strcmp(asked, "plain") == 0) {
    run_way = ReadWay::plain;
  } else {
    fatal(std::string("PNMVAL_READ must be uring, threads or plain, not '") + asked + "'");
  }
  return run_way;
}

Reader::Reader(ReadWay way, bool own_table) {
  if (way == ReadWay::uring) {
    uring_ = UringReader::open();
  }
  if (!uring_ && way != ReadWay::plain) {
    // A thread whose ring could not be made reads as the threads do.
    // Without a table of its own, the folder's descriptor still spares
    // the walk of the folder's path for each name.
    in_folder_ = true;
    if (own_table) {
      ::unshare(CLONE_FILES);
    }
  }
}

Reader::~Reader() { close_folder(); }

void Reader::close_folder() {
  if (folder_ >= 0) {
    ::close(folder_);
  }
  folder_ = -1;
  folder_known_ = false;
}

void Reader::check(PathCheck* checks, std::size_t count, pnmval_rules rules) {
  if (uring_) {
    uring_->check(checks, count, rules);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (in_folder_) {
      check_in_folder(checks[i].name, rules, checks[i].result);
    } else {
      pnmval_check_path(checks[i].name, rules, checks[i].result);
    }
  }
}

// "dir/sub/name" is opened as "name" in "dir/sub", whose descriptor is kept
// for the names after it in the same folder. A name without a folder, one
// that ends with '/', one whose folder cannot be opened or one that cannot be
// opened in it goes to the path entry, which words the failure.
void Reader::check_in_folder(const char* name, pnmval_rules rules, pnmval_result* result) {
  const char* const slash = std::strrchr(name, '/');
  if (slash == nullptr || slash[1] == '\0') {
    pnmval_check_path(name, rules, result);
    return;
  }
  // "/name": the folder is "/" itself.
  std::size_t const length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
  if (length >= sizeof folder_name_) {
    pnmval_check_path(name, rules, result);
    return;
  }
  if (!folder_known_ || length != folder_length_ || std::memcmp(folder_name_, name, length) != 0) {
    close_folder();
    std::memcpy(folder_name_, name, length);
    folder_name_[length] = '\0';
    folder_length_ = length;
    folder_known_ = true;
    do {
      folder_ = ::open(folder_name_, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (folder_ < 0 && errno == EINTR);
  }
  int file = -1;
  if (folder_ >= 0) {
    do {
      file = ::openat(folder_, slash + 1, O_RDONLY | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
  }
  if (file < 0) {
    pnmval_check_path(name, rules, result);
    return;
  }
  pnmval_check_fd(file, rules, result);
  ::close(file);
}

}  // namespace batch
