/*
 * Forks a child for each scan and carries its findings back through a pipe. The child writes an
 * entry as soon as each scanner call returns, so a run the scanner ends midway still leaves the
 * earlier entries. The parent reads to end of file, reaps the child and hands transcript and
 * status to the comparison.
 */
#include "scan_in_child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "builds/build_properties.hpp"
#include "scanner/input.hpp"
#include "scanner/scanner.hpp"

// The checker's inside, which stands in pnmval_internal.
using namespace pnmval_internal;

namespace {

void write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t const wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) {
      ::_exit(3);
    }
    done += static_cast<std::size_t>(wrote);
  }
}

std::string escape(const char* text) {
  std::string result;
  for (const char* c = text; *c != '\0'; ++c) {
    auto const byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte < 0x7f) {
      result += *c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      result += hex;
    }
  }
  return result;
}

// Leaves through _exit, so output buffers copied by the fork are not flushed a second time.
[[noreturn]] void run_child(std::string_view input, int calls, bool peek, int fd) {
  input_stream stream_in_memory = memory_input(input.data(), input.size());
  input_stream* const stream = &stream_in_memory;
  char token[token_buffer_size];
  for (int i = 0; i < calls; ++i) {
    // Filling with Z shows up a false return that leaves the buffer untouched instead of empty.
    std::memset(token, 'Z', sizeof token);
    bool const found = next_token(stream, token);
    std::string entry;
    if (found) {
      entry.append("[").append(escape(token)).append("]");
    } else {
      entry.append(token[0] == '\0' ? "-" : "-(buffer not empty)");
    }
    entry.append("@").append(std::to_string(stream->line_number));
    // The space waits until the next call has returned: a scanner that exits in call two leaves
    // "[abc]@0" without a trailing space.
    if (i != 0) {
      write_all(fd, " ");
    }
    write_all(fd, entry);
  }
  if (peek) {
    write_all(fd, " ^");
    write_all(fd, std::to_string(read_byte(stream)));
  }
  ::_exit(0);
}

}  // namespace

ScanResult scan_in_child(std::string_view input, int calls, bool peek) {
  int fds[2];
  if (::pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t const pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::close(fds[0]);
    run_child(input, calls, peek, fds[1]);
  }
  ::close(fds[1]);
  ScanResult result;
  char buffer[4096];
  ssize_t got = 0;
  // Reading comes before waitpid, since a child blocked on a full pipe would never exit.
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    result.transcript.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by signal 11 gives 139.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void expect_scan(const Scan& scan) {
  ScanResult const r = scan_in_child(scan.input, scan.calls, scan.peek);
  EXPECT_EQ(r.status, scan.status) << "have exit " << r.status << ", want " << scan.status;
  EXPECT_EQ(r.transcript, scan.transcript);
}
