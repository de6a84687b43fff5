#include "scanner/scanner.hpp"

#include <charconv>
#include <cinttypes>
#include <system_error>

#include "builds/build_properties.hpp"
#include "driver/exit_with_error.hpp"

std::uint64_t line_number = 0;

bool character_is_separator(char character) {
  return character == '\t' || character == '\n' || character == '\r' || character == ' ';
}

bool character_is_end_of_line(char character) { return character == '\n'; }

bool next_token(std::FILE* stream, char* token) {
  // Bytes read on the current line. Only a line feed resets it; in the
  // long-lines build, once past the limit it stays there for the whole run.
  static std::uint32_t character_count_in_line = 0;

  std::uint32_t stored = 0;
  bool in_comment = false;
  for (;;) {
    int const byte = getc_unlocked(stream);
    if (byte == EOF) {
      break;
    }
    if (character_count_in_line == 0 && byte == '#') {
      in_comment = true;
    }
    ++character_count_in_line;
    if (character_count_in_line > line_limit) {
      if constexpr (long_lines) {
        // The byte over the limit is consumed, not looked at: to every
        // caller the token input ends here.
        break;
      } else {
        exit_with_error(stream, "Line %" PRIu64 " too long : read characters %i superior to 70\n", line_number,
                        static_cast<int>(character_count_in_line));
      }
    }
    char const character = static_cast<char>(byte);
    if (character_is_end_of_line(character)) {
      character_count_in_line = 0;
      ++line_number;
      if (in_comment) {
        // The line feed that ends a comment line goes with it.
        in_comment = false;
        continue;
      }
    }
    if (in_comment) {
      continue;
    }
    if (character_is_separator(character)) {
      if (stored == 0) {
        continue;
      }
      // The one separator that ends a token is consumed, nothing after it.
      break;
    }
    // No size test: the line limit bounds a token to line_limit characters.
    token[stored] = character;
    ++stored;
  }
  token[stored] = '\0';
  return stored != 0;
}

int convert_string_to_int(const char* text) {
  const char* end = text;
  for (; *end != '\0'; ++end) {
    if (*end < '0' || *end > '9') {
      return -1;
    }
  }
  // from_chars reports a value past INT_MAX as out of range instead of
  // wrapping it, and an empty text as no value.
  int value = 0;
  auto const [last, error] = std::from_chars(text, end, value);
  if (error != std::errc{} || last != end) {
    return -1;
  }
  return value;
}
