#include "batch/names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "batch/walk.hpp"

namespace batch {

NameList::NameList(const char* list) : list_(list) {
  if (std::strcmp(list, "-") == 0) {
    descriptor_ = STDIN_FILENO;
    return;
  }
  descriptor_ = ::open(list, O_RDONLY | O_CLOEXEC);
  if (descriptor_ < 0) {
    fatal("cannot open '" + std::string(list) + "' for reading: " + std::strerror(errno));
  }
}

NameList::~NameList() {
  if (descriptor_ != STDIN_FILENO) {
    ::close(descriptor_);
  }
}

// Reads the next piece of the list; false at its end or on a read error.
bool NameList::fill() {
  if (batch_ != nullptr) {
    batch_->wait_for_names();
  }
  while (!at_end_) {
    ssize_t const got = ::read(descriptor_, buffer_, sizeof buffer_);
    if (got > 0) {
      next_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      // The names read so far are still checked and written.
      std::fprintf(stderr, "%s: read error on %s: %s\n", program_name, list_, std::strerror(errno));
      failed_ = true;
    }
    at_end_ = true;
  }
  return false;
}

bool NameList::next(Name& name) {
  std::size_t held = 0;    // bytes in held_
  std::size_t length = 0;  // the name's length so far
  for (;;) {
    if (next_ == end_ && !fill()) {
      // The last name may lack its NUL.
      name = {std::string_view(held_, held), length >= path_limit, false};
      return length != 0;
    }
    const char* const start = buffer_ + next_;
    auto const* const nul = static_cast<const char*>(std::memchr(start, '\0', end_ - next_));
    std::size_t const piece = nul != nullptr ? static_cast<std::size_t>(nul - start) : end_ - next_;
    if (nul != nullptr && length == 0) {
      // The whole name in the buffer: taken where it lies.
      next_ += piece + 1;
      name = {std::string_view(start, piece < path_limit ? piece : path_limit), piece >= path_limit, false};
      return true;
    }
    std::size_t const kept = piece < path_limit - held ? piece : path_limit - held;
    std::memcpy(held_ + held, start, kept);
    held += kept;
    length += piece;
    next_ += piece;
    if (nul != nullptr) {
      ++next_;
      name = {std::string_view(held_, held), length >= path_limit, false};
      return true;
    }
  }
}

void give_name(Batch& batch, const Options& options, const Name& name, bool list_on_standard_input) {
  std::string_view const bytes = name.bytes;
  if (name.truncated || bytes.size() >= path_limit) {
    batch.add_report(bytes.substr(0, path_limit), true, PNMVAL_ERROR_OPEN, ENAMETOOLONG, "File name too long");
    return;
  }
  if (bytes == "-") {
    if (list_on_standard_input) {
      batch.add_report(bytes, false, PNMVAL_ERROR_READ, 0, "Standard input holds the list of names");
    } else {
      batch.add_standard_input();
    }
    return;
  }
  if (options.recursive) {
    // The name is held whole and below the path limit: it ends with a NUL
    // on the command line, and is copied to end with one otherwise.
    std::string const path(bytes);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      walk_directory(batch, path);
      return;
    }
  }
  batch.add_path(bytes, name.stable);
}

}  // namespace batch
