#include "batch/progress.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "batch/options.hpp"

namespace batch {

namespace {

// The bytes read for each file done from which the line shows bytes a
// second.
constexpr std::uint64_t large_file = std::uint64_t{1} << 20;

// Whether descriptors 1 and 2 are the same terminal.
bool same_terminal() {
  if (isatty(STDOUT_FILENO) != 1) {
    return false;
  }
  struct stat out {};
  struct stat err {};
  // st_rdev identifies the terminal device, so descriptors opened separately on one terminal still
  // match.
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

}  // namespace

void Progress::start(std::uint64_t known_total) {
  enabled_ = isatty(STDERR_FILENO) == 1;
  if (!enabled_) {
    return;
  }
  shares_terminal_ = same_terminal();
  total_ = known_total;
  start_ = std::chrono::steady_clock::now();
  // Last, since run() reads start_ and total_ without a lock.
  thread_ = std::thread([this] { run(); });
}

std::string Progress::line() const {
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::uint64_t const done = done_.load(std::memory_order_relaxed);
  std::string line = "\r";
  line += program_name;
  line += ": " + std::to_string(done);
  if (total_ != 0) {
    line += " of " + std::to_string(total_);
  }
  line += " files, " + std::to_string(invalid_.load(std::memory_order_relaxed)) + " invalid, " +
          std::to_string(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) + " files/s";
  // Bytes a second only where they say more than files a second: files
  // of a mebibyte or more, on average, whose sizes the count of files
  // does not show.
  std::uint64_t const bytes = bytes_read_.load(std::memory_order_relaxed);
  if (bytes >= large_file * (done == 0 ? 1 : done)) {
    line += ", " + std::to_string(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds / 1e6)) + " MB/s";
  }
  line += "\033[K";
  return line;
}

void Progress::draw_locked() {
  std::string const drawn = line();
  std::fwrite(drawn.data(), 1, drawn.size(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::erase_locked() {
  if (shown_) {
    std::fwrite(erase_line.data(), 1, erase_line.size(), stderr);
    std::fflush(stderr);
    shown_ = false;
  }
}

void Progress::run() {
  std::unique_lock lock(state_lock_);
  if (stop_requested_.wait_until(lock, start_ + std::chrono::seconds(1), [&] { return stopping_; })) {
    return;
  }
  do {
    // Released while drawing, so stop() need not wait for terminal output to set stopping_.
    lock.unlock();
    {
      std::lock_guard const drawing(draw_lock_);
      started_ = true;
      draw_locked();
    }
    lock.lock();
  } while (!stop_requested_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stopping_; }));
}

void Progress::stop() {
  if (!enabled_) {
    return;
  }
  {
    std::lock_guard const lock(state_lock_);
    stopping_ = true;
  }
  stop_requested_.notify_one();
  // Joined before draw_lock_ is taken: run() may be waiting for that lock.
  thread_.join();
  std::lock_guard const drawing(draw_lock_);
  started_ = false;
  erase_locked();
}

}  // namespace batch
