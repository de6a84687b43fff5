// How a line meant for a person writes the bytes a terminal would act on:
// each control byte (0x00 to 0x1F) and DEL as \n, \r, \t or \xHH (two
// lowercase hex digits), a backslash as \\, every other byte as it is. A
// line that holds such an escape begins with a backslash, as sha256sum
// marks an escaped name, so that it reads one way only. pnmval's text
// records and the diagnostics build's message on a terminal both write so.
#pragma once

#include <cstddef>

constexpr bool byte_is_control(unsigned char byte) { return byte < 0x20U || byte == 0x7FU; }

// The escape of `byte`, a backslash or a control byte, into `out`; returns
// its length, 2 or 4.
constexpr std::size_t escape_byte(unsigned char byte, char (&out)[4]) {
  constexpr char hex_digits[] = "0123456789abcdef";
  out[0] = '\\';
  switch (byte) {
    case '\\':
      out[1] = '\\';
      return 2;
    case '\n':
      out[1] = 'n';
      return 2;
    case '\r':
      out[1] = 'r';
      return 2;
    case '\t':
      out[1] = 't';
      return 2;
    default:
      out[1] = 'x';
      out[2] = hex_digits[byte >> 4U];
      out[3] = hex_digits[byte & 0xFU];
      return 4;
  }
}
