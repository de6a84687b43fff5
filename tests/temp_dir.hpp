// A folder of its own under /tmp for one test program's files, removed with
// everything in it when the program ends.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

class TempDir {
 public:
  // /tmp/pnmval-<kind>-XXXXXX
  explicit TempDir(std::string_view kind) {
    std::string pattern = "/tmp/pnmval-" + std::string(kind) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    path_ = pattern;
  }
  // A folder left behind is no test's failure.
  ~TempDir() { (void)!std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes `bytes` to the file `name` in the folder; its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    std::string const file = path_ + "/" + std::string(name);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
