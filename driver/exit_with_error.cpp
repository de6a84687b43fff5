// The twelve programs' error exit: the message (in the diagnostics build),
// then close, then status 1.
#include "driver/exit_with_error.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

PNMVAL_CHECKER_BEGIN

namespace {

// ---- The message on a terminal
//
// A message may quote bytes of the file (a token, the first byte) or its
// name, and a terminal would act on the control bytes among them: move the
// cursor, change colours, retitle the window. So where standard error is a
// terminal, as ls quotes names there, each control byte (0x00 to 0x1F, and
// DEL) is written escaped, as pnmval's text records write them: \n, \r and
// \t, \xHH for the others, \\ for a backslash; and a message that holds an
// escape begins with a backslash, as sha256sum marks an escaped name, so
// that a message read off the screen means one thing: one that begins with
// a backslash is escaped throughout, any other holds its bytes as they
// are. The final line feed stays. Bytes from 0x80 on stay as they are.
// Anywhere else (a pipe, a file) the message is written byte for byte.

bool is_control(unsigned char byte) { return byte < 0x20U || byte == 0x7FU; }

// Notes whether the message holds a control byte.
struct FindControl {
  bool found = false;
  void bytes(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      found = found || is_control(static_cast<unsigned char>(text[i]));
    }
  }
};

// Writes the message to standard error, escaped, in pieces of a buffer of
// its own (the checker allocates nothing).
class WriteEscaped {
 public:
  void bytes(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      auto const byte = static_cast<unsigned char>(text[i]);
      if (byte == '\\' || is_control(byte)) {
        static constexpr char hex[] = "0123456789abcdef";
        char const letter = byte == '\\' ? '\\' : byte == '\n' ? 'n' : byte == '\r' ? 'r' : byte == '\t' ? 't' : 'x';
        put('\\');
        put(letter);
        if (letter == 'x') {
          put(hex[byte >> 4U]);
          put(hex[byte & 0xFU]);
        }
      } else {
        put(static_cast<char>(byte));
      }
    }
  }
  void put(char byte) {
    if (used_ == sizeof buffer_) {
      flush();
    }
    buffer_[used_++] = byte;
  }
  void flush() {
    std::fwrite(buffer_, 1, used_, stderr);
    used_ = 0;
  }

 private:
  std::size_t used_ = 0;
  char buffer_[256];
};

template <typename Sink, typename Number>
void number(Sink& sink, Number value) {
  char digits[24];
  auto const [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // always room for a 64-bit number
  sink.bytes(digits, static_cast<std::size_t>(end - digits));
}

// Hands `sink` the message as printf formats it from the format's bytes
// [format, end), in pieces. The messages use %d, %i, %c, %s and PRIu64's %lu
// or %llu, without flags or widths; a conversion beyond those is handed
// over as it stands.
template <typename Sink>
void format_message(Sink& sink, const char* format, const char* end, std::va_list arguments) {
  for (const char* at = format; at != end;) {
    auto const* const percent = static_cast<const char*>(std::memchr(at, '%', static_cast<std::size_t>(end - at)));
    if (percent == nullptr) {
      sink.bytes(at, static_cast<std::size_t>(end - at));
      return;
    }
    sink.bytes(at, static_cast<std::size_t>(percent - at));
    const char* letter = percent + 1;
    int longs = 0;
    for (; letter != end && *letter == 'l'; ++letter) {
      ++longs;
    }
    if (letter == end) {
      sink.bytes(percent, static_cast<std::size_t>(letter - percent));
      return;
    }
    switch (*letter) {
      case 'd':
      case 'i':
        longs == 0   ? number(sink, va_arg(arguments, int))
        : longs == 1 ? number(sink, va_arg(arguments, long))
                     : number(sink, va_arg(arguments, long long));
        break;
      case 'u':
        longs == 0   ? number(sink, va_arg(arguments, unsigned))
        : longs == 1 ? number(sink, va_arg(arguments, unsigned long))
                     : number(sink, va_arg(arguments, unsigned long long));
        break;
      case 'c': {
        char const byte = static_cast<char>(va_arg(arguments, int));
        sink.bytes(&byte, 1);
        break;
      }
      case 's': {
        const char* const text = va_arg(arguments, const char*);
        sink.bytes(text, std::strlen(text));
        break;
      }
      case '%':
        sink.bytes("%", 1);
        break;
      default:
        sink.bytes(percent, static_cast<std::size_t>(letter + 1 - percent));
    }
    at = letter + 1;
  }
}

// The message for a terminal: as it is when it holds no control byte,
// else escaped but for the format's final line feed. (Unused, and so
// marked, in the builds that write no message.)
[[maybe_unused]] __attribute__((format(printf, 1, 0))) void write_for_terminal(const char* format,
                                                                               std::va_list arguments) {
  std::size_t const length = std::strlen(format);
  const char* const end = length > 0 && format[length - 1] == '\n' ? format + length - 1 : format + length;
  std::va_list again;
  va_copy(again, arguments);
  FindControl find;
  format_message(find, format, end, again);
  va_end(again);
  if (!find.found) {
    std::vfprintf(stderr, format, arguments);
    return;
  }
  WriteEscaped out;
  out.put('\\');
  format_message(out, format, end, arguments);
  if (end != format + length) {
    out.put('\n');
  }
  out.flush();
}

}  // namespace

void exit_with_error(input_stream* stream, failure /*kind*/, const char* format, ...) {
  if constexpr (print_diagnostics) {
    std::va_list arguments;
    va_start(arguments, format);
    if (::isatty(STDERR_FILENO) == 1) {
      write_for_terminal(format, arguments);
    } else {
      std::vfprintf(stderr, format, arguments);
    }
    va_end(arguments);
  }
  if (stream != nullptr && stream->descriptor >= 0) {
    ::close(stream->descriptor);
  }
  std::exit(1);
}

PNMVAL_CHECKER_END
