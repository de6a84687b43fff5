#include "batch/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/escape.hpp"

namespace batch {

bool Output::write_all(const char* bytes, std::size_t size) {
  if (into_ != nullptr) {
    into_->append(bytes, size);
    return true;
  }
  while (size > 0 && error_ == 0) {
    ssize_t const wrote = ::write(descriptor_, bytes, size);
    if (wrote < 0) {
      if (errno != EINTR) {
        error_ = errno;
      }
      continue;
    }
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return error_ == 0;
}

bool Output::flush() {
  bool const written = write_all(buffer_, used_);
  used_ = 0;
  return written;
}

void Output::append_slow(const char* bytes, std::size_t size) {
  flush();
  if (size >= capacity) {
    write_all(bytes, size);
    return;
  }
  std::memcpy(buffer_, bytes, size);
  used_ = size;
}

namespace {

// The result's message whole, as the library words it: "Cannot open file
// NAME" with the whole name, which the result's own message may cut.
std::string whole_message(const Verdict& verdict) {
  std::string message(PNMVAL_MESSAGE_SIZE + verdict.name.size(), '\0');
  std::size_t const length =
      pnmval_result_message(verdict.result, verdict.name.data(), verdict.name.size(), message.data(), message.size());
  message.resize(length < message.size() ? length : message.size() - 1);
  return message;
}

constexpr char hex_digits[] = "0123456789abcdef";

// What follows the name in "Cannot open file NAME": the system's reason,
// as sha256sum gives it (": No such file or directory").
std::string open_reason(const pnmval_result& result) {
  if (result.system_error == 0) {
    return {};
  }
  return std::string(": ") + std::strerror(result.system_error);
}

// ---- Text

// How a text record writes the bytes of a name or a message.
enum class Escape {
  none,  // as they are
  line,  // \\, \n, \r, \t, and \xHH for every other control byte and DEL
  null,  // \\ and \0 (with -0)
};

bool holds_control(std::string_view bytes) {
  for (char const byte : bytes) {
    if (byte_is_control(static_cast<unsigned char>(byte))) {
      return true;
    }
  }
  return false;
}

bool holds_control_or_backslash(std::string_view bytes) {
  return holds_control(bytes) || bytes.find('\\') != std::string_view::npos;
}

void append_escaped(Output& out, std::string_view bytes, Escape escape) {
  if (escape == Escape::none) {
    out.append(bytes);
    return;
  }
  std::size_t start = 0;  // bytes from here on are still to be appended as they are
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto const byte = static_cast<unsigned char>(bytes[i]);
    bool const escaped = byte == '\\' || (escape == Escape::line ? byte_is_control(byte) : byte == '\0');
    if (!escaped) {
      continue;
    }
    out.append(bytes.data() + start, i - start);
    start = i + 1;
    if (escape == Escape::null && byte == '\0') {
      out.append("\\0");  // a NUL, the one other byte escaped there
    } else {
      char digits[4];
      out.append(digits, escape_byte(byte, digits));
    }
  }
  out.append(bytes.data() + start, bytes.size() - start);
}

// A line whose name holds a backslash or a control byte, or whose message
// holds a control byte, begins with a backslash and is escaped throughout.
// With -0 the name is written as it is and the message escapes NULs.
void write_text(Output& out, const Verdict& verdict, bool null_ends) {
  pnmval_result const& result = *verdict.result;
  std::string_view const name = verdict.name;
  std::string_view const message(result.message, result.message_length);
  bool const quotes_name = !result.valid && verdict.message_quotes_name;
  bool const escaped_line =
      !null_ends && (holds_control_or_backslash(name) || (!result.valid && !quotes_name && holds_control(message)));
  Escape const name_escape = escaped_line ? Escape::line : Escape::none;
  Escape const message_escape = null_ends ? Escape::null : name_escape;
  if (escaped_line) {
    out.put('\\');
  }
  append_escaped(out, name, name_escape);
  if (verdict.name_truncated) {
    out.append("...");
  }
  if (verdict.image >= 0) {
    // Digits in brackets, never escaped: with --all-images every record
    // has them, so the name is what comes before the last '['.
    char digits[24];
    auto const [end, error] = std::to_chars(digits, digits + sizeof digits, verdict.image);
    (void)error;
    out.put('[');
    out.append(digits, static_cast<std::size_t>(end - digits));
    out.put(']');
  }
  out.append(": ");
  if (result.valid) {
    out.append("OK");
  } else if (quotes_name) {
    append_escaped(out, whole_message(verdict), name_escape);
    out.append(open_reason(result));
  } else {
    append_escaped(out, message, message_escape);
  }
  out.put(null_ends ? '\0' : '\n');
}

// ---- JSON

// The length of the UTF-8 sequence at bytes[at] (shortest form, no
// surrogate, at most U+10FFFF), or 0 when none starts there.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at) {
  auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char const lead = byte(at);
  std::size_t const left = bytes.size() - at;
  auto const continuation = [&](std::size_t i) { return (byte(i) & 0xC0U) == 0x80U; };
  if (lead < 0x80U) {
    return 1;
  }
  if (lead >= 0xC2U && lead <= 0xDFU) {
    return left >= 2 && continuation(at + 1) ? 2 : 0;
  }
  if (lead >= 0xE0U && lead <= 0xEFU) {
    if (left < 3 || !continuation(at + 1) || !continuation(at + 2)) {
      return 0;
    }
    unsigned char const second = byte(at + 1);
    if ((lead == 0xE0U && second < 0xA0U) || (lead == 0xEDU && second >= 0xA0U)) {
      return 0;  // an overlong form, or a surrogate
    }
    return 3;
  }
  if (lead >= 0xF0U && lead <= 0xF4U) {
    if (left < 4 || !continuation(at + 1) || !continuation(at + 2) || !continuation(at + 3)) {
      return 0;
    }
    unsigned char const second = byte(at + 1);
    if ((lead == 0xF0U && second < 0x90U) || (lead == 0xF4U && second >= 0x90U)) {
      return 0;  // an overlong form, or past U+10FFFF
    }
    return 4;
  }
  return 0;
}

// Appends `bytes` as a JSON string, each byte outside UTF-8 as U+FFFD;
// returns whether every byte was UTF-8.
bool append_json_string(Output& out, std::string_view bytes) {
  bool utf8 = true;
  out.put('"');
  std::size_t start = 0;  // bytes from here on are still to be appended as they are
  for (std::size_t i = 0; i < bytes.size();) {
    auto const byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20U && byte < 0x80U && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    std::size_t const length = byte < 0x80U ? 1 : utf8_sequence(bytes, i);
    if (length > 1) {
      i += length;
      continue;
    }
    out.append(bytes.data() + start, i - start);
    if (length == 0) {
      utf8 = false;
      out.append("\xEF\xBF\xBD");
    } else if (byte == '"' || byte == '\\') {
      out.put('\\');
      out.put(static_cast<char>(byte));
    } else if (byte == '\n') {
      out.append("\\n");
    } else if (byte == '\r') {
      out.append("\\r");
    } else if (byte == '\t') {
      out.append("\\t");
    } else {
      char escape[] = {'\\', 'u', '0', '0', hex_digits[byte >> 4U], hex_digits[byte & 0xFU]};
      out.append(escape, sizeof escape);
    }
    start = ++i;
  }
  out.append(bytes.data() + start, bytes.size() - start);
  out.put('"');
  return utf8;
}

// Appends `bytes` in base64 (RFC 4648, with padding), as a JSON string.
void append_base64(Output& out, std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.put('"');
  std::size_t i = 0;
  auto const at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t const group = at(i) << 16U | at(i + 1) << 8U | at(i + 2);
    char const four[] = {digits[group >> 18U], digits[(group >> 12U) & 63U], digits[(group >> 6U) & 63U],
                         digits[group & 63U]};
    out.append(four, 4);
  }
  if (bytes.size() - i == 1) {
    std::uint32_t const group = at(i) << 16U;
    char const four[] = {digits[group >> 18U], digits[(group >> 12U) & 63U], '=', '='};
    out.append(four, 4);
  } else if (bytes.size() - i == 2) {
    std::uint32_t const group = at(i) << 16U | at(i + 1) << 8U;
    char const four[] = {digits[group >> 18U], digits[(group >> 12U) & 63U], digits[(group >> 6U) & 63U], '='};
    out.append(four, 4);
  }
  out.put('"');
}

// "KEY":"TEXT", and "KEY_base64":"..." when TEXT is not UTF-8.
void append_text_field(Output& out, std::string_view key, std::string_view text, bool first) {
  if (!first) {
    out.put(',');
  }
  out.put('"');
  out.append(key);
  out.append("\":");
  if (!append_json_string(out, text)) {
    out.append(",\"");
    out.append(key);
    out.append("_base64\":");
    append_base64(out, text);
  }
}

// ,"KEY":N, or ,"KEY":null when `known` is false.
template <typename Number>
void append_number_field(Output& out, std::string_view key, Number value, bool known) {
  out.append(",\"");
  out.append(key);
  out.append("\":");
  if (!known) {
    out.append("null");
    return;
  }
  char digits[24];
  auto const [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void write_json(Output& out, const Verdict& verdict, bool null_ends) {
  pnmval_result const& result = *verdict.result;
  out.put('{');
  append_text_field(out, "name", verdict.name, true);
  if (verdict.name_truncated) {
    out.append(",\"name_truncated\":true");
  }
  if (verdict.image >= 0) {
    append_number_field(out, "image", verdict.image, true);
  }
  out.append(result.valid ? ",\"valid\":true,\"error\":\"" : ",\"valid\":false,\"error\":\"");
  out.append(pnmval_error_name(result.error));
  out.put('"');
  if (result.system_error != 0) {
    // errno's name, which tells a missing file from one refused; the number
    // for one the C library has no name for.
    out.append(",\"system_error\":\"");
    if (const char* const system_name = strerrorname_np(result.system_error)) {
      out.append(system_name);
    } else {
      char digits[16];
      auto const [end, error] = std::to_chars(digits, digits + sizeof digits, result.system_error);
      (void)error;
      out.append(digits, static_cast<std::size_t>(end - digits));
    }
    out.put('"');
  }
  if (!result.valid && verdict.message_quotes_name) {
    // "Cannot open file NAME: REASON", the name whole (the result's message
    // may cut it), as in a text record. A name outside UTF-8 gives a
    // message_base64 too.
    append_text_field(out, "message", whole_message(verdict) + open_reason(result), false);
  } else {
    append_text_field(out, "message", std::string_view(result.message, result.message_length), false);
  }
  if (verdict.signature != nullptr) {
    append_text_field(out, "signature", verdict.signature, false);
  }
  append_number_field(out, "line", result.line, result.line >= 0);
  append_number_field(out, "format", result.format, result.format != 0);
  append_number_field(out, "width", result.width, result.width >= 0);
  append_number_field(out, "height", result.height, result.height >= 0);
  append_number_field(out, "max_value", result.max_value, result.max_value >= 0);
  // The raster's counts, once the header is whole.
  bool const header_read = result.max_value >= 0;
  append_number_field(out, "values_expected", result.values_expected, header_read);
  append_number_field(out, "values_read", result.values_read, header_read);
  out.put('}');
  out.put(null_ends ? '\0' : '\n');
}

}  // namespace

void write_record(Output& out, const Verdict& verdict, Format format, bool null_ends) {
  if (format == Format::json) {
    write_json(out, verdict, null_ends);
  } else {
    write_text(out, verdict, null_ends);
  }
}

}  // namespace batch
