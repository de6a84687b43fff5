/*
 * Walks a tree with an explicit stack instead of recursion. Each directory is read, closed and
 * sorted before its first entry is used; then the top of the stack yields one entry at a time, an
 * image file going to the batch and a subdirectory being pushed above its parent. Failures become
 * reports in the same sequence as the files, so the order of calls on the batch is the order of
 * the walk.
 */
#include "batch/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "batch/output.hpp"

namespace batch {

namespace {

// Looks only at the last four bytes: "A.PgM" (length 5) has its dot at index 1, then p, g, m once
// lowered. A file named just ".pbm" matches too.
bool has_image_extension(const char* name, std::size_t length) {
  if (length < 4 || name[length - 4] != '.') {
    return false;
  }
  // ASCII case only: the bytes of another encoding never match.
  auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  char const p = lower(name[length - 3]);
  char const kind = lower(name[length - 2]);
  char const m = lower(name[length - 1]);
  return p == 'p' && m == 'm' && (kind == 'b' || kind == 'g' || kind == 'p' || kind == 'n');
}

struct Entry {
  // An offset, not a pointer, since names may move as it grows.
  std::uint32_t offset;  // of its NUL-ended name in Directory::names
  bool directory;
};

struct Directory {
  std::string path;
  std::vector<char> names;
  std::vector<Entry> entries;  // sorted
  std::size_t next = 0;
};

void report(Batch& batch, const std::string& path, pnmval_error error, int system_error) {
  pnmval_result folder;
  pnmval_folder_failure(error, system_error, &folder);
  batch.add_report(path, false, folder.error, folder.system_error,
                   std::string_view(folder.message, folder.message_length));
}

// Reads the directory `path`: its subdirectories and image files, sorted.
// False, with a report, when it cannot be opened.
bool read_directory(Batch& batch, Directory& directory) {
  batch.wait_for_names();  // the names so far are checked while the directory is read
  DIR* const stream = ::opendir(directory.path.c_str());
  if (stream == nullptr) {
    report(batch, directory.path, PNMVAL_ERROR_OPEN, errno);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart; it is
    // cleared on each pass because the calls below may set it.
    errno = 0;
    const dirent* const entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        // What was read before the error is walked still.
        report(batch, directory.path, PNMVAL_ERROR_READ, errno);
      }
      break;
    }
    const char* const name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not say: asked of the entry itself, never of
      // what a link points to.
      struct stat status {};
      type = ::fstatat(::dirfd(stream), name, &status, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
             : S_ISDIR(status.st_mode)                                           ? DT_DIR
             : S_ISREG(status.st_mode)                                           ? DT_REG
                                                                                 : DT_UNKNOWN;
    }
    std::size_t const length = std::strlen(name);
    bool const is_directory = type == DT_DIR;
    if (!is_directory && !(type == DT_REG && has_image_extension(name, length))) {
      continue;
    }
    // The offset is taken before the name is added with its NUL: "a.pbm" then "sub" get 0 and 6.
    directory.entries.push_back({static_cast<std::uint32_t>(directory.names.size()), is_directory});
    directory.names.insert(directory.names.end(), name, name + length + 1);
  }
  ::closedir(stream);
  const char* const names = directory.names.data();
  std::sort(directory.entries.begin(), directory.entries.end(),
            [names](const Entry& a, const Entry& b) { return std::strcmp(names + a.offset, names + b.offset) < 0; });
  return true;
}

}  // namespace

void walk_directory(Batch& batch, const std::string& root) {
  std::vector<Directory> stack;
  auto enter = [&](const std::string& path) {
    Directory directory;
    directory.path = path;
    if (read_directory(batch, directory)) {
      stack.push_back(std::move(directory));
    }
  };
  enter(root);
  std::string path;
  while (!stack.empty()) {
    Directory& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Copied, and next moved on, before any descent: enter may grow the stack, which leaves top
    // dangling, and the parent must resume after this entry.
    Entry const entry = top.entries[top.next++];
    path = top.path;
    if (!path.ends_with('/')) {
      path += '/';
    }
    path += top.names.data() + entry.offset;
    // A subdirectory whose path is too long is reported here and not entered.
    if (path.size() >= path_limit) {
      batch.add_report(std::string_view(path).substr(0, path_limit), true, PNMVAL_ERROR_OPEN, ENAMETOOLONG,
                       "File name too long");
    } else if (entry.directory) {
      enter(path);
    } else {
      // Passed as not stable, because path is overwritten for the next entry.
      batch.add_path(path, false);
    }
  }
}

}  // namespace batch
