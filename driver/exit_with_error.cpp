// The twelve programs' error exit: the message (in the diagnostics build),
// then close, then status 1. Compiled once quiet and once with
// PNMVAL_PRINT_DIAGNOSTICS=1, the one build property that is the exit's
// alone (cmake/pnmval_add_build.cmake).
#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/escape.hpp"
#include "driver/failure_sink.hpp"

namespace pnmval_internal {

#if !defined(PNMVAL_PRINT_DIAGNOSTICS)
#error "PNMVAL_PRINT_DIAGNOSTICS must be defined to 0 or 1"
#endif

namespace {
// The error exit writes its message to standard error.
constexpr bool print_diagnostics = PNMVAL_PRINT_DIAGNOSTICS != 0;

// ---- The message on a terminal
//
// A message may quote bytes of the file (a token, the first byte) or its
// name, and a terminal would act on the control bytes among them: move the
// cursor, change colours, retitle the window. So where standard error is a
// terminal, as ls quotes names there, a message that holds a control byte
// is written escaped (core/escape.hpp), its final line feed as it is.
// Anywhere else (a pipe, a file) the message is written byte for byte.

// Notes whether the message holds a control byte.
struct FindControl {
  bool found = false;
  void bytes(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      found = found || byte_is_control(static_cast<unsigned char>(text[i]));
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
      if (byte == '\\' || byte_is_control(byte)) {
        char escape[4];
        std::size_t const length = escape_byte(byte, escape);
        for (std::size_t at = 0; at < length; ++at) {
          put(escape[at]);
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

void exit_with_error(check_state* state, failure /*kind*/, const char* format, ...) {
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
  if (state != nullptr && state->sink != nullptr && state->sink->descriptor >= 0) {
    ::close(state->sink->descriptor);
  }
  std::exit(1);
}

}  // namespace pnmval_internal
