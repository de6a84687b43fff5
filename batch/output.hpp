// What pnmval writes: one record a file, as text for people or as a JSON
// object (JSON Lines), into a buffer that goes to standard output.
//
// Text: "NAME: OK" or "NAME: MESSAGE" ("NAME[K]: ..." with --all-images),
// and for a file that cannot be opened "NAME: Cannot open file NAME: REASON",
// the system's reason after the library's message. A line whose name holds
// a backslash or a control byte (0x00 to 0x1F, or DEL), or whose message
// holds a control byte, begins with a backslash and is escaped throughout,
// as sha256sum escapes a name: \\ for a backslash, \n, \r and \t for a line
// feed, a carriage return and a tab, \xHH (two lowercase hex digits) for
// every other control byte; so no record sends a terminal a control
// sequence. Bytes from 0x80 on are written as they are. With -0 the name is
// written as it is and the message escapes \\ and \0 for a NUL, so that no
// record holds a NUL but its last byte; the name that "Cannot open file
// NAME" repeats is written as the name is.
//
// JSON: the fields of the library's result, with errno's name
// ("system_error") in a record that has one; the message is the text
// record's, "Cannot open file NAME: REASON" too. A name or message
// that is not UTF-8 is written with each byte outside UTF-8 as U+FFFD, and
// whole in base64 beside it ("name_base64", "message_base64").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "batch/options.hpp"
#include "pnmval.h"

namespace batch {

// The output buffer for standard output: records are appended, and written
// with write(2) when it is full and when flushed. A failed write is kept
// (errno) and nothing more is written.
class Output {
 public:
  explicit Output(int descriptor) : descriptor_(descriptor) {}
  // Records kept for later: what is written is appended to `into`.
  explicit Output(std::string& into) : into_(&into) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void append(const char* bytes, std::size_t size) {
    if (size <= capacity - used_) {
      __builtin_memcpy(buffer_ + used_, bytes, size);
      used_ += size;
    } else {
      append_slow(bytes, size);
    }
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  void put(char byte) {
    if (used_ == capacity) {
      flush();
    }
    buffer_[used_++] = byte;
  }
  // Writes what the buffer holds; false once a write has failed.
  bool flush();
  int error() const { return error_; }

 private:
  static constexpr std::size_t capacity = 64 * 1024;
  void append_slow(const char* bytes, std::size_t size);
  bool write_all(const char* bytes, std::size_t size);

  int descriptor_ = -1;
  std::string* into_ = nullptr;
  int error_ = 0;
  std::size_t used_ = 0;
  char buffer_[capacity];
};

// One file's verdict, as the record shows it.
struct Verdict {
  std::string_view name;             // the name as held: at most its first path_limit bytes
  bool name_truncated = false;       // the name was longer than that
  bool message_quotes_name = false;  // the message is "Cannot open file NAME"
  const pnmval_result* result = nullptr;
  // With --all-images, the index of the image in its file, from 0: "NAME[K]: "
  // in text, "image":K in JSON; -1 for none.
  std::int64_t image = -1;
  // What the file looks like when it is not a Netpbm image
  // (pnmval_signature_name): "signature":"PNG" in JSON; none when null.
  const char* signature = nullptr;
};

using engine::path_limit;

void write_record(Output& out, const Verdict& verdict, Format format, bool null_ends);

}  // namespace batch
