// Writes the case table (tests/case_table.hpp) as JSON for the Python tests:
// for each row its name, its input bytes, the table's verdict for each set
// of rules, and libpnmval's own result for each set of rules, from its
// memory entry. The Python tests check the module against both.
//
//   case_table_dump > cases.json
//
// Bytes (the input, the messages) are written as hexadecimal strings, so
// that the JSON holds only ASCII.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

// g++ 12 warns falsely (-Wrestrict) on the string concatenation of the
// table's writer_image as it is inlined into this file, a std::string
// operator+ of a literal and a temporary; clang++ does not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "case_table.hpp"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include "pnmval.h"

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (char const c : bytes) {
    auto const byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// A row's name and a rules name hold only letters, digits and '-'.
void write_result(const pnmval_result& result) {
  std::printf("{\"valid\": %s, \"error\": %d, \"message\": \"%s\", \"line\": %" PRId64
              ", \"format\": %d, \"width\": %" PRId32 ", \"height\": %" PRId32 ", \"max_value\": %" PRId32
              ", \"values_expected\": %" PRIu64 ", \"values_read\": %" PRIu64 ", \"system_error\": %d}",
              result.valid != 0 ? "true" : "false", static_cast<int>(result.error),
              hex(std::string_view(result.message, result.message_length)).c_str(), result.line, result.format,
              result.width, result.height, result.max_value, result.values_expected, result.values_read,
              result.system_error);
}

}  // namespace

int main() {
  struct Rules {
    const char* name;
    pnmval_rules rules;
  };
  static constexpr Rules rule_sets[] = {
      {"standard", PNMVAL_RULES_STANDARD},
      {"accept-zero", PNMVAL_RULES_ACCEPT_ZERO},
      {"long-lines", PNMVAL_RULES_LONG_LINES},
  };
  std::printf("[\n");
  bool first = true;
  for (const case_table::Case& row : case_table::cases) {
    case_table::Verdict const& verdict = row.verdict;
    // The table's message ends with the line feed that the program writes.
    std::string message = verdict.message;
    if (!message.empty() && message.back() == '\n') {
      message.pop_back();
    }
    std::printf(
        "%s{\"name\": \"%.*s\", \"input\": \"%s\", \"table\": {\"standard\": %d, \"accept-zero\": %d, "
        "\"long-lines\": %d, \"message\": \"%s\"}, \"library\": {",
        first ? "" : ",\n", static_cast<int>(row.name.size()), row.name.data(), hex(row.input).c_str(), verdict.status,
        verdict.accept_zero_status.value_or(verdict.status), verdict.long_lines_status.value_or(verdict.status),
        hex(message).c_str());
    first = false;
    for (std::size_t i = 0; i < std::size(rule_sets); ++i) {
      pnmval_result result;
      pnmval_check_memory(row.input.data(), row.input.size(), rule_sets[i].rules, &result);
      std::printf("%s\"%s\": ", i == 0 ? "" : ", ", rule_sets[i].name);
      write_result(result);
    }
    std::printf("}}");
  }
  std::printf("\n]\n");
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}
