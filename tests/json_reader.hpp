// A strict reader of one JSON value (RFC 8259), for the tests of pnmval's
// JSON Lines: objects, arrays, strings, numbers, true, false and null, and
// nothing else. It refuses what a lenient reader lets pass: a raw control
// character or a byte outside UTF-8 in a string, a lone surrogate, an
// unknown escape, a leading zero, a trailing comma, a duplicate key, and
// anything after the value. Strings come back as UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace json {

// Parses a JSON text by recursive descent into a tree of Value nodes, and decodes base64 in a free
// function of its own. Reader::read resets the cursor and the error, then read_value looks at the
// first character and hands over to the object, array, string or integer reader; the two container
// readers call it back one level deeper. They all move the same cursor over the same view, so each
// one starts where the last one stopped. A failure travels up as nullopt while its message waits
// in error().
struct Value;
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;

// An integer, the only numbers pnmval writes: any from -(2^64 - 1) to
// 2^64 - 1, since a raster's count may pass 2^63.
struct Integer {
  // The sign stands apart from the magnitude, and the equality compares both, so zero must have a
  // single form: integer_of gives it negative = false and the reader refuses "-0".
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool operator==(const Integer&) const = default;
};
inline Integer integer_of(std::int64_t value) {
  // Negated in unsigned arithmetic, because -INT64_MIN would overflow: -2^63 casts to 2^63, and 0
  // - 2^63 modulo 2^64 is 2^63 again.
  return value < 0 ? Integer{true, 0 - static_cast<std::uint64_t>(value)}
                   : Integer{false, static_cast<std::uint64_t>(value)};
}
inline Integer integer_of(std::uint64_t value) { return Integer{false, value}; }

// The containers sit behind shared_ptr because Value is still incomplete inside its own
// definition. Copying a Value therefore shares its array or object instead of duplicating it.
struct Value {
  // null, bool, an integer, a string, an array, an object.
  std::variant<std::nullptr_t, bool, Integer, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> data;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  // Like the accessors below, gives a pointer into this Value, or null when it holds another kind.
  // Test the pointer first: a held false is a non-null pointer to false.
  const bool* boolean() const { return std::get_if<bool>(&data); }
  const Integer* integer() const { return std::get_if<Integer>(&data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const Object* object() const {
    auto const* object = std::get_if<std::shared_ptr<Object>>(&data);
    return object != nullptr ? object->get() : nullptr;
  }
};

class Reader {
 public:
  // The value that `text` holds whole, or nullopt with error() saying why.
  std::optional<Value> read(std::string_view text) {
    // Only a view is kept, so the caller's bytes must stay alive during the read. The resets let
    // one Reader serve several texts.
    text_ = text;
    at_ = 0;
    error_.clear();
    std::optional<Value> value = read_value(0);
    skip_space();
    // Tested only after a success, since a failed read stops part way and leaves text behind
    // anyway.
    if (value && at_ != text_.size()) {
      return fail("text after the value");
    }
    return value;
  }
  const std::string& error() const { return error_; }

 private:
  std::optional<Value> fail(std::string why) {
    // The first message wins. The offset is where the cursor stood at the failure, which may be
    // past the cause: for a duplicate key it is the end of the second value.
    if (error_.empty()) {
      error_ = std::move(why) + " at byte " + std::to_string(at_);
    }
    return std::nullopt;
  }
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(std::string_view word) {
    // substr clamps at the end of the text, so a word longer than what is left compares unequal.
    // The cursor moves only on a full match.
    if (text_.substr(at_, word.size()) == word) {
      at_ += word.size();
      return true;
    }
    return false;
  }

  std::optional<Value> read_value(int depth) {
    // Bounds the recursion, and so the stack. The outermost value has depth 0, so 65 nested arrays
    // pass and a value inside the innermost one is refused.
    if (depth > 64) {
      return fail("nested too deep");
    }
    skip_space();
    if (at_ == text_.size()) {
      return fail("a value is missing");
    }
    char const c = text_[at_];
    if (c == '{') {
      return read_object(depth);
    }
    if (c == '[') {
      return read_array(depth);
    }
    if (c == '"') {
      std::optional<std::string> s = read_string();
      if (!s) {
        return std::nullopt;
      }
      return Value{std::move(*s)};
    }
    // Matches a prefix only: "truex" gives true here, and the caller then refuses the x.
    if (take("true")) {
      return Value{true};
    }
    if (take("false")) {
      return Value{false};
    }
    if (take("null")) {
      return Value{nullptr};
    }
    return read_integer();
  }

  std::optional<Value> read_object(int depth) {
    ++at_;  // {
    auto object = std::make_shared<Object>();
    skip_space();
    // The empty object is accepted only here. After a comma the loop demands a key, which is what
    // refuses {"a":1,}.
    if (take("}")) {
      return Value{object};
    }
    for (;;) {
      skip_space();
      if (at_ == text_.size() || text_[at_] != '"') {
        return fail("a key is missing");
      }
      std::optional<std::string> key = read_string();
      if (!key) {
        return std::nullopt;
      }
      skip_space();
      if (!take(":")) {
        return fail("':' is missing");
      }
      std::optional<Value> value = read_value(depth + 1);
      if (!value) {
        return std::nullopt;
      }
      if (!object->emplace(std::move(*key), std::move(*value)).second) {
        return fail("a duplicate key");
      }
      skip_space();
      if (take("}")) {
        return Value{object};
      }
      if (!take(",")) {
        return fail("',' or '}' is missing");
      }
    }
  }

  std::optional<Value> read_array(int depth) {
    ++at_;  // [
    auto array = std::make_shared<Array>();
    skip_space();
    // As for objects: in [1,] the bracket after the comma reaches read_value and fails as "not a
    // value".
    if (take("]")) {
      return Value{array};
    }
    for (;;) {
      std::optional<Value> value = read_value(depth + 1);
      if (!value) {
        return std::nullopt;
      }
      array->push_back(std::move(*value));
      skip_space();
      if (take("]")) {
        return Value{array};
      }
      if (!take(",")) {
        return fail("',' or ']' is missing");
      }
    }
  }

  // Integers only: pnmval writes no fraction and no exponent.
  std::optional<Value> read_integer() {
    bool const negative = take("-");
    if (at_ == text_.size() || text_[at_] < '0' || text_[at_] > '9') {
      return fail("not a value");
    }
    if (text_[at_] == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9') {
      return fail("a leading zero");
    }
    std::uint64_t magnitude = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      auto const digit = static_cast<std::uint64_t>(text_[at_] - '0');
      // Checked before multiplying, which would wrap silently. With 1844674407370955161 read so
      // far, a digit 5 gives exactly 2^64 - 1 and passes; a digit 6 is refused.
      if (magnitude > (UINT64_MAX - digit) / 10) {
        return fail("a number out of range");
      }
      magnitude = magnitude * 10 + digit;
      ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
      return fail("a number that is not an integer");
    }
    if (negative && magnitude == 0) {
      return fail("minus zero");
    }
    return Value{Integer{negative, magnitude}};
  }

  // Starts just past the u. Failures record no message here; read_string names them, since a bad
  // second half counts as a lone surrogate.
  std::optional<unsigned> read_hex4() {
    if (text_.size() - at_ < 4) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      char const c = text_[at_++];
      unsigned const digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                             : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                             : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                    : 16U;
      if (digit == 16U) {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    return value;
  }

  // The code must be at most 0x10FFFF and no surrogate, which read_string ensures. For example
  // 0x20AC gives the bytes E2 82 AC.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // The length of the UTF-8 sequence at text_[at_], 0 when it is not one
  // (overlong forms, surrogates and code points past U+10FFFF refused).
  std::size_t utf8_length() const {
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
    std::size_t const left = text_.size() - at_;
    unsigned char const lead = byte(0);
    // Continuation bytes, C0 and C1 (which could only start overlong forms) and leads above F4 get
    // 0.
    std::size_t const length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    // Must come before the loop, as byte() does not check its index.
    if (length == 0 || length > left) {
      return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) {
        return 0;
      }
    }
    // The second byte settles these four leads: E0 80 would be below 0x800, ED A0 starts the
    // surrogates, F0 80 would be below 0x10000, and F4 90 would be 0x110000.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) || (lead == 0xF0 && byte(1) < 0x90) ||
        (lead == 0xF4 && byte(1) >= 0x90)) {
      return 0;
    }
    return length;
  }

  // Called with the cursor on the opening quote; on success leaves it just past the closing one.
  std::optional<std::string> read_string() {
    ++at_;  // "
    std::string out;
    for (;;) {
      if (at_ == text_.size()) {
        fail("a string without its end");
        return std::nullopt;
      }
      // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters
      // where char is signed.
      auto const c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c < 0x20) {
        fail("a raw control character in a string");
        return std::nullopt;
      }
      if (c != '\\') {
        std::size_t const length = utf8_length();
        if (length == 0) {
          fail("a byte outside UTF-8 in a string");
          return std::nullopt;
        }
        out.append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      if (at_ == text_.size()) {
        fail("an escape without its letter");
        return std::nullopt;
      }
      char const e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<unsigned> code = read_hex4();
          if (!code) {
            fail("a bad \\u escape");
            return std::nullopt;
          }
          if (*code >= 0xDC00 && *code <= 0xDFFF) {
            fail("a lone low surrogate");
            return std::nullopt;
          }
          // A high half must be followed at once by an escaped low half, and the two make one code
          // point: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            std::optional<unsigned> low;
            if (take("\\u")) {
              low = read_hex4();
            }
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
              fail("a lone high surrogate");
              return std::nullopt;
            }
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *code);
          break;
        }
        default:
          fail("an unknown escape");
          return std::nullopt;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

// The bytes that base64 `text` (RFC 4648, padded) stands for, or nullopt
// when it is not base64.
inline std::optional<std::string> from_base64(std::string_view text) {
  // Empty text passes and decodes to an empty string, not nullopt.
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool const last = i + 4 == text.size();
    // Padding counts only at the end of the last group. Any other '=' reaches digit(), which gives
    // -1, so "Q=I=" is refused.
    std::size_t const padding = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2U : 1U) : 0U) : 0U;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int const d = k >= 4 - padding ? 0 : digit(text[i + k]);
      if (d < 0) {
        return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(d);
    }
    // Four digits make 24 bits, of which padding drops the last one or two bytes: "QUI=" gives
    // 0x414200, written as "AB".
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace json
