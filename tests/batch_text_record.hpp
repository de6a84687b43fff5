// The text record pnmval writes for a name and what follows its ": ", as
// the tests expect it, written from the format's rules (not from pnmval's
// code): a line whose name holds a backslash or a control byte (below 0x20,
// or 0x7F), or whose text holds a control byte, starts with a backslash and
// has \\, \n, \r, \t and \xHH (lowercase) in place of those bytes, in the
// name and in the text; any other line holds its bytes as they are.
#pragma once

#include <string>
#include <string_view>

namespace batch_text {

inline bool is_control(char byte) {
  auto const value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7F;
}

inline bool any_control(std::string_view bytes) {
  for (char const byte : bytes) {
    if (is_control(byte)) {
      return true;
    }
  }
  return false;
}

// `bytes` as an escaped line writes them.
inline std::string escaped(std::string_view bytes) {
  std::string text;
  for (char const byte : bytes) {
    switch (byte) {
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (is_control(byte)) {
          static constexpr char digits[] = "0123456789abcdef";
          auto const value = static_cast<unsigned char>(byte);
          text += "\\x";
          text += digits[value / 16];
          text += digits[value % 16];
        } else {
          text += byte;
        }
    }
  }
  return text;
}

// The record without its line feed: "NAME: TEXT", TEXT being "OK" or the
// message.
inline std::string record(std::string_view name, std::string_view text) {
  if (name.find('\\') == std::string_view::npos && !any_control(name) && !any_control(text)) {
    return std::string(name) + ": " + std::string(text);
  }
  return "\\" + escaped(name) + ": " + escaped(text);
}

}  // namespace batch_text
