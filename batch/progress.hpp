// The progress line on standard error, when it is a terminal: files done (of
// how many, when that is known), how many are invalid, and files a second;
// where the files are large (a mebibyte or more read for each file done),
// the bytes read a second too, in megabytes.
// Drawn once the run has lasted a second, then four times a second, and
// erased at the end. When standard output is that terminal too, whoever
// writes records erases the line just before them and draws it again right
// after (Progress::Pause), so the line stays on screen while the run lasts,
// below the records, and no record is written over it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "batch/output.hpp"

namespace batch {

class Progress {
 public:
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts the drawing thread when standard error is a terminal;
  // `known_total` is 0 when the number of files is not known.
  void start(std::uint64_t known_total);
  // Erases the line for good and ends the thread.
  void stop();
  // More files done, `more_invalid` of them invalid; `bytes_read`, the
  // bytes the run has read so far.
  void count(std::uint64_t more_done, std::uint64_t more_invalid, std::uint64_t bytes_read) {
    done_.fetch_add(more_done, std::memory_order_relaxed);
    invalid_.fetch_add(more_invalid, std::memory_order_relaxed);
    bytes_read_.store(bytes_read, std::memory_order_relaxed);
  }
  // Whether records on standard output land on the terminal that shows
  // the line.
  bool shares_terminal() const { return shares_terminal_; }

  // Held while records are written to standard output, from just before
  // the first one. When standard output is the terminal that shows the
  // line, the line's erasure goes in the output before the first record and
  // the line drawn again after the last one, so the terminal gets the three
  // in one write.
  class Pause {
   public:
    Pause(Progress& progress, Output& output) : progress_(progress), output_(output) {}
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    // Before a record is written.
    void begin() {
      if (!held_ && progress_.shares_terminal_) {
        progress_.draw_lock_.lock();
        held_ = true;
        if (progress_.shown_) {
          output_.append(erase_line);
          progress_.shown_ = false;
        }
      }
    }
    bool held() const { return held_; }
    // Once the records are in the output: the line drawn again after them,
    // and the output flushed.
    ~Pause() {
      if (held_) {
        if (progress_.started_) {
          output_.append(progress_.line());
          progress_.shown_ = true;
        }
        output_.flush();
        progress_.draw_lock_.unlock();
      }
    }

   private:
    Progress& progress_;
    Output& output_;
    bool held_ = false;
  };

 private:
  static constexpr std::string_view erase_line = "\r\033[K";
  // The line as drawn: "\rpnmval: ...\033[K".
  std::string line() const;
  void run();
  void draw_locked();
  void erase_locked();

  bool enabled_ = false;
  bool shares_terminal_ = false;
  std::uint64_t total_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> invalid_{0};
  std::atomic<std::uint64_t> bytes_read_{0};
  // Held while the line is drawn or erased, and while records go to the
  // terminal: shown_ and started_ belong to it.
  std::mutex draw_lock_;
  bool shown_ = false;    // the line is on screen
  bool started_ = false;  // the first second has passed: the line is drawn
  std::mutex state_lock_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace batch
