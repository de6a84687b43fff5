// libpnmval through its public header, include/pnmval.h.
//
//   ctest -L library        or        ./tests/library_static_test --gtest_filter='*P5*'
//
// Built twice from this file: library_static_test links libpnmval.a,
// library_shared_test libpnmval.so.1, which exports the pnmval_ names alone.
//
// Every row of the case table (tests/case_table.hpp) goes through each set
// of rules and each entry: memory, a descriptor on a regular file (a memfd,
// read from an offset after other bytes), a descriptor on a pipe that a
// writer thread fills and closes, and a path. The oracle: for the standard
// rules the row's status and message (pnmval05's, less its line feed); for
// accept-zero and long-lines the row's status for those rules and the
// message of the checker built as a program with those rules and
// diagnostics (pnmval_test_accept_zero_diagnostics,
// pnmval_test_long_lines_diagnostics, built for the tests alone). Every
// result must also agree with its own message: the error kind that the
// message's first words name, the line it names, and the header fields and
// value counts that it implies.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "case_table.hpp"
#include "every_rules.hpp"
#include "library_c_calls.h"
#include "library_linkage.h"
#include "pnmval.h"
#include "run_program.hpp"
#include "temp_dir.hpp"

using namespace std::literals;

namespace {

using namespace case_table;

// A pipe's writer whose reader has finished gets EPIPE, not the signal.
const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

const std::vector<pnmval_rules> all_rules = every_rules();

// A message as a failure report shows it: NUL and other control bytes and
// bytes from 0x7f up escaped.
std::string shown(std::string_view text) {
  std::string out = "'";
  for (char const c : text) {
    auto const byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string message_of(const pnmval_result& result) {
  return std::string(result.message, std::min<std::size_t>(result.message_length, PNMVAL_MESSAGE_SIZE));
}

// A result filled with a pattern that no call leaves there, so that a field
// the call forgets shows.
pnmval_result poisoned_result() {
  pnmval_result result;
  std::memset(&result, 0x5a, sizeof result);
  return result;
}

// A failure "WHAT: have FIELD X, want Y" when the two differ.
template <typename T>
void expect_field(const std::string& what, std::string_view field, const T& have, const T& want) {
  if constexpr (std::is_convertible_v<T, std::string_view>) {
    EXPECT_TRUE(have == want) << what << ": have " << field << " " << shown(have) << ", want " << shown(want);
  } else {
    EXPECT_TRUE(have == want) << what << ": have " << field << " " << have << ", want " << want;
  }
}

// ---- The messages and the error kinds they name -----------------------------

// Every message starts with the words of its kind. The three kinds whose
// message names a line give it after `line_after`: right after it, or after
// its last occurrence, to the message's end.
struct MessageKind {
  std::string_view prefix;
  pnmval_error error;
  std::string_view line_after = {};
  bool line_at_end = false;
};

constexpr MessageKind message_kinds[] = {
    {"Line ", PNMVAL_ERROR_LINE_TOO_LONG, "Line ", false},
    {"Value ", PNMVAL_ERROR_FIELD_MISSING},
    {"First byte", PNMVAL_ERROR_MAGIC_NUMBER},
    {"Second byte", PNMVAL_ERROR_MAGIC_NUMBER},
    {"Invalid ", PNMVAL_ERROR_INVALID_FIELD},
    {"Max value ", PNMVAL_ERROR_MAX_VALUE_BOUND},
    {"Incorrect number", PNMVAL_ERROR_SHORT_RASTER},
    {"value ", PNMVAL_ERROR_SAMPLE_OVER_MAX},
    {"invalid character", PNMVAL_ERROR_PBM_DIGIT, " at line ", true},
    {"invalid value", PNMVAL_ERROR_INVALID_SAMPLE, " at line ", true},
    {"Cannot open file ", PNMVAL_ERROR_OPEN},
    {"Read error: ", PNMVAL_ERROR_READ},
    {"Bad argument: ", PNMVAL_ERROR_ARGUMENT},
    {"Out of memory", PNMVAL_ERROR_NO_MEMORY},
};

// The kind whose words start `message`; none when no kind's do.
const MessageKind* kind_of(std::string_view message) {
  const MessageKind* found = nullptr;
  for (const MessageKind& kind : message_kinds) {
    if (message.starts_with(kind.prefix)) {
      EXPECT_EQ(found, nullptr) << shown(message) << " starts with the words of two kinds";
      found = &kind;
    }
  }
  return found;
}

// The decimal number at the start of `text`, and where it ends.
std::optional<std::pair<std::uint64_t, std::size_t>> number_at(std::string_view text) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) {
    return std::nullopt;
  }
  return std::pair{value, digits};
}

// The line that `message` names, for a kind that names one.
std::optional<std::uint64_t> line_named(std::string_view message, const MessageKind& kind) {
  std::size_t const at = kind.line_at_end ? message.rfind(kind.line_after) : message.find(kind.line_after);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view const rest = message.substr(at + kind.line_after.size());
  auto const number = number_at(rest);
  if (!number || (kind.line_at_end && number->second != rest.size())) {
    return std::nullopt;
  }
  return number->first;
}

// The numbers after each of `words` in `message`, in order; none when one
// is missing.
std::optional<std::vector<std::uint64_t>> numbers_after(std::string_view message,
                                                        std::initializer_list<std::string_view> words) {
  std::vector<std::uint64_t> numbers;
  std::size_t from = 0;
  for (std::string_view const word : words) {
    std::size_t const at = message.find(word, from);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    auto const number = number_at(message.substr(at + word.size()));
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(number->first);
    from = at + word.size() + number->second;
  }
  return numbers;
}

// ---- What each check must give ------------------------------------------------

struct Expected {
  int status = 0;
  std::string message;  // without its line feed; empty for a valid image
};

std::string without_line_feed(std::string_view message) {
  return std::string(message.ends_with('\n') ? message.substr(0, message.size() - 1) : message);
}

int row_status(const Case& row, pnmval_rules rules) {
  if (rules == PNMVAL_RULES_ACCEPT_ZERO) {
    return row.verdict.accept_zero_status.value_or(row.verdict.status);
  }
  if (rules == PNMVAL_RULES_LONG_LINES) {
    return row.verdict.long_lines_status.value_or(row.verdict.status);
  }
  return row.verdict.status;
}

const TempDir& temp_dir() {
  static TempDir const dir("library");
  return dir;
}

std::mutex files_mutex;

// The row's bytes in a file of its own, written on first use.
std::string file_of(const Case& row) {
  static std::map<const Case*, std::string> files;
  std::lock_guard<std::mutex> const lock(files_mutex);
  auto [at, added] = files.try_emplace(&row);
  if (added) {
    at->second = temp_dir().write(row.name, row.input);
  }
  return at->second;
}

std::mutex expected_mutex;

// The row's status under `rules` and the message for it: the row's own for
// the standard rules, else what the program built with those rules and
// diagnostics writes, whose status must be the row's. Run once per row and
// rules.
Expected expected_for(const Case& row, pnmval_rules rules) {
  static std::map<std::pair<const Case*, int>, Expected> known;
  {
    std::lock_guard<std::mutex> const lock(expected_mutex);
    if (auto const at = known.find({&row, rules}); at != known.end()) {
      return at->second;
    }
  }
  Expected expected{row_status(row, rules), ""};
  if (rules == PNMVAL_RULES_STANDARD) {
    expected.message = without_line_feed(row.verdict.message);
  } else {
    const char* const program =
        rules == PNMVAL_RULES_ACCEPT_ZERO ? PNMVAL_ACCEPT_ZERO_DIAGNOSTICS : PNMVAL_LONG_LINES_DIAGNOSTICS;
    RunResult const run = run_program({program, file_of(row)});
    EXPECT_TRUE(run.exited && run.status == expected.status)
        << row.name << ": " << program << ": have " << describe(run) << ", want exit " << expected.status;
    EXPECT_EQ(run.err.empty(), expected.status == 0)
        << row.name << ": " << program << ": have standard error " << shown(run.err);
    EXPECT_TRUE(run.err.empty() || run.err.ends_with('\n'))
        << row.name << ": " << program << ": have standard error " << shown(run.err) << ", want a line";
    expected.message = without_line_feed(run.err);
  }
  std::lock_guard<std::mutex> const lock(expected_mutex);
  known.emplace(std::pair{&row, static_cast<int>(rules)}, expected);
  return expected;
}

// ---- The entries ---------------------------------------------------------------

enum class Entry { memory, regular_file, pipe, path };
constexpr Entry all_entries[] = {Entry::memory, Entry::regular_file, Entry::pipe, Entry::path};

std::string_view entry_name(Entry entry) {
  switch (entry) {
    case Entry::memory:
      return "memory";
    case Entry::regular_file:
      return "descriptor on a regular file";
    case Entry::pipe:
      return "descriptor on a pipe";
    case Entry::path:
      return "path";
  }
  return "?";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t const wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Read first, if the descriptor entry read from the start of the file
// instead of its position: an image that fails at once, with a message no
// row has.
constexpr std::string_view bytes_before_image = "P7 bytes before the image\n";

struct Checked {
  pnmval_error returned = PNMVAL_OK;
  pnmval_result result{};
  std::vector<std::string> faults;  // about the call itself
};

// The row's bytes checked through `entry`.
Checked check_through(Entry entry, const Case& row, pnmval_rules rules) {
  Checked checked;
  checked.result = poisoned_result();
  std::string const what =
      std::string(row.name) + " (" + pnmval_rules_name(rules) + ", " + std::string(entry_name(entry)) + ")";
  switch (entry) {
    case Entry::memory:
      checked.returned = pnmval_check_memory(row.input.data(), row.input.size(), rules, &checked.result);
      break;
    case Entry::regular_file: {
      int const fd = ::memfd_create("pnmval-row", MFD_CLOEXEC);
      if (fd < 0 || !write_all(fd, bytes_before_image) || !write_all(fd, row.input) ||
          ::lseek(fd, static_cast<off_t>(bytes_before_image.size()), SEEK_SET) < 0) {
        checked.faults.push_back(what + ": cannot make the memfd: " + std::strerror(errno));
        break;
      }
      checked.returned = pnmval_check_fd(fd, rules, &checked.result);
      if (::fcntl(fd, F_GETFD) == -1) {
        checked.faults.push_back(what + ": have the descriptor closed, want it left open");
      }
      ::close(fd);
      break;
    }
    case Entry::pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        checked.faults.push_back(what + ": cannot make the pipe");
        break;
      }
      std::thread writer([&row, fd = fds[1]] {
        write_all(fd, row.input);  // EPIPE once the reader is done
        ::close(fd);
      });
      checked.returned = pnmval_check_fd(fds[0], rules, &checked.result);
      if (::fcntl(fds[0], F_GETFD) == -1) {
        checked.faults.push_back(what + ": have the descriptor closed, want it left open");
      }
      ::close(fds[0]);
      writer.join();
      break;
    }
    case Entry::path:
      checked.returned = pnmval_check_path(file_of(row).c_str(), rules, &checked.result);
      break;
  }
  return checked;
}

// ---- What a result must agree with ----------------------------------------------

std::uint64_t value_count(int format, std::int32_t width, std::int32_t height) {
  auto const w = static_cast<std::uint64_t>(width);
  auto const h = static_cast<std::uint64_t>(height);
  if (format == 4) {
    return h * ((w + 7) / 8);
  }
  return format == 3 || format == 6 ? 3 * w * h : w * h;
}

// The header fields and counts against the message: the fields before the
// one that failed are read, that one and the rest are not (-1, format 0),
// and the counts follow from the fields and from the message's numbers.
void check_fields(const std::string& what, const pnmval_result& r, std::string_view message, const MessageKind* kind,
                  std::vector<std::string>& faults) {
  auto fault = [&](const std::string& text) { faults.push_back(what + ": " + text); };
  // The fields read, in the header's order: the format, the width, the
  // height, the max value.
  int read = 0;
  bool const set[] = {r.format != 0, r.width != -1, r.height != -1, r.max_value != -1};
  while (read < 4 && set[read]) {
    ++read;
  }
  for (int later = read; later < 4; ++later) {
    if (set[later]) {
      fault("have header field " + std::to_string(later) + " set after one unread (format " + std::to_string(r.format) +
            ", width " + std::to_string(r.width) + ", height " + std::to_string(r.height) + ", max value " +
            std::to_string(r.max_value) + "), want the fields read in order");
    }
  }
  // The fields the message says were read; unknown for a line too long,
  // which may come anywhere.
  std::optional<int> want_read = 4;
  if (kind != nullptr) {
    switch (kind->error) {
      case PNMVAL_ERROR_MAGIC_NUMBER:
        want_read = 0;
        break;
      case PNMVAL_ERROR_FIELD_MISSING:
      case PNMVAL_ERROR_INVALID_FIELD:
        want_read = message.find(" format ") != std::string_view::npos   ? 0
                    : message.find(" width ") != std::string_view::npos  ? 1
                    : message.find(" height ") != std::string_view::npos ? 2
                                                                         : 3;
        break;
      case PNMVAL_ERROR_MAX_VALUE_BOUND:
        want_read = 3;
        break;
      case PNMVAL_ERROR_LINE_TOO_LONG:
        want_read = std::nullopt;
        break;
      default:
        break;
    }
  }
  if (want_read && read != *want_read) {
    fault("have " + std::to_string(read) + " header fields read, want " + std::to_string(*want_read));
  }
  if (read >= 1 && (r.format < 1 || r.format > 6)) {
    fault("have format " + std::to_string(r.format) + ", want 1 to 6");
  }
  if ((read >= 2 && r.width < 0) || (read >= 3 && r.height < 0) || (read >= 4 && r.max_value < 0)) {
    fault("have a negative header field");
  }
  if (read < 4) {
    if (r.values_expected != 0 || r.values_read != 0) {
      fault("have counts " + std::to_string(r.values_expected) + " and " + std::to_string(r.values_read) +
            " before the raster, want 0 and 0");
    }
    return;
  }
  if ((r.format == 1 || r.format == 4) && r.max_value != 1) {
    fault("have max value " + std::to_string(r.max_value) + " for PBM, want 1");
  }
  std::uint64_t const count = value_count(r.format, r.width, r.height);
  if (r.values_expected != count) {
    fault("have values_expected " + std::to_string(r.values_expected) + ", want " + std::to_string(count) +
          " for format " + std::to_string(r.format) + ", " + std::to_string(r.width) + " x " +
          std::to_string(r.height));
  }
  bool const valid = kind == nullptr;
  if (valid ? r.values_read != r.values_expected : r.values_read >= r.values_expected) {
    fault("have values_read " + std::to_string(r.values_read) + " of " + std::to_string(r.values_expected) +
          (valid ? ", want all" : ", want fewer"));
  }
  if (kind == nullptr) {
    return;
  }
  if (kind->error == PNMVAL_ERROR_SHORT_RASTER) {
    if (auto const n = numbers_after(message, {"expected ", "actual "})) {
      if (r.values_expected != (*n)[0] || r.values_read != (*n)[1]) {
        fault("have counts " + std::to_string(r.values_expected) + " and " + std::to_string(r.values_read) +
              ", want the message's " + std::to_string((*n)[0]) + " and " + std::to_string((*n)[1]));
      }
    } else if (auto const b = numbers_after(message, {"byte ", "image line "})) {
      std::uint64_t const row_bytes = (static_cast<std::uint64_t>(r.width) + 7) / 8;
      std::uint64_t const want = (*b)[1] * row_bytes + (*b)[0];
      if (r.format != 4 || r.values_read != want) {
        fault("have format " + std::to_string(r.format) + ", values_read " + std::to_string(r.values_read) +
              ", want P4 and byte " + std::to_string((*b)[0]) + " of row " + std::to_string((*b)[1]) + ": " +
              std::to_string(want));
      }
    } else {
      fault("have a short raster's message without its counts");
    }
  }
  if (kind->error == PNMVAL_ERROR_SAMPLE_OVER_MAX) {
    auto const n = numbers_after(message, {"value ", "max value "});
    if (!n || (*n)[1] != static_cast<std::uint64_t>(r.max_value) || (*n)[0] <= (*n)[1]) {
      fault("have max value " + std::to_string(r.max_value) + ", want the message's, below the sample");
    }
  }
}

// Everything a result of a row's check must agree with: the call's return,
// the verdict, the message and its length, the kind its words name, the line
// it names, the fields and counts.
std::vector<std::string> faults_of(const std::string& what, const Checked& checked, const Expected& want) {
  std::vector<std::string> faults = checked.faults;
  auto fault = [&](const std::string& text) { faults.push_back(what + ": " + text); };
  const pnmval_result& r = checked.result;
  std::string const message = message_of(r);
  if (checked.returned != r.error) {
    fault("have return " + std::to_string(checked.returned) + " and result error " + std::to_string(r.error) +
          ", want the same");
  }
  bool const want_valid = want.status == 0;
  if (r.valid != (want_valid ? 1 : 0) || (r.error == PNMVAL_OK) != want_valid) {
    fault("have valid " + std::to_string(r.valid) + ", error " + pnmval_error_name(r.error) + ", want " +
          (want_valid ? "valid" : "invalid"));
  }
  if (r.message_length >= PNMVAL_MESSAGE_SIZE || r.message[std::min<std::size_t>(r.message_length, 255)] != '\0') {
    fault("have message_length " + std::to_string(r.message_length) + " without a NUL after it");
  }
  if (message != want.message) {
    fault("have message " + shown(message) + ", want " + shown(want.message));
  }
  if (r.system_error != 0) {
    fault("have system_error " + std::to_string(r.system_error) + ", want 0");
  }
  const MessageKind* const kind = want_valid ? nullptr : kind_of(message);
  if (!want_valid) {
    if (kind == nullptr) {
      fault("have message " + shown(message) + ", which names no kind");
    } else if (r.error != kind->error) {
      fault("have error " + std::string(pnmval_error_name(r.error)) + ", want " + pnmval_error_name(kind->error) +
            " for " + shown(message));
    }
  }
  if (kind != nullptr && !kind->line_after.empty()) {
    std::optional<std::uint64_t> const line = line_named(message, *kind);
    if (!line || r.line != static_cast<std::int64_t>(*line)) {
      fault("have line " + std::to_string(r.line) + ", want the one " + shown(message) + " names");
    }
  } else if (r.line != -1) {
    fault("have line " + std::to_string(r.line) + ", want -1 for " + shown(message));
  }
  check_fields(what, r, message, kind, faults);
  return faults;
}

std::string what_of(const Case& row, pnmval_rules rules, Entry entry) {
  return std::string(row.name) + " (" + pnmval_rules_name(rules) + ", " + std::string(entry_name(entry)) + ")";
}

// ---- Every row, every set of rules, every entry ----------------------------------

class LibraryRows : public testing::TestWithParam<Case> {};

TEST_P(LibraryRows, EveryRuleSetAndEntry) {
  const Case& row = GetParam();
  for (pnmval_rules const rules : all_rules) {
    Expected const want = expected_for(row, rules);
    for (Entry const entry : all_entries) {
      for (const std::string& fault : faults_of(what_of(row, rules, entry), check_through(entry, row, rules), want)) {
        ADD_FAILURE() << fault;
      }
    }
    // Without a result: the same error, from the verdict alone.
    pnmval_result with;
    pnmval_error const have = pnmval_check_memory(row.input.data(), row.input.size(), rules, nullptr);
    pnmval_error const want_error = pnmval_check_memory(row.input.data(), row.input.size(), rules, &with);
    EXPECT_EQ(have, want_error) << row.name << " (" << pnmval_rules_name(rules) << ", memory, no result): have "
                                << pnmval_error_name(have) << ", want " << pnmval_error_name(want_error);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LibraryRows, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The rows reach every kind of failure the checker words, under the standard
// rules: otherwise a kind's message, line and fields would go unchecked.
TEST(CaseTable, ReachesEveryKindOfTheChecker) {
  std::map<pnmval_error, int> rows_of_kind;
  for (const Case& row : cases) {
    if (row.verdict.status != 0) {
      const MessageKind* const kind = kind_of(row.verdict.message);
      ASSERT_NE(kind, nullptr) << row.name << ": have message " << shown(row.verdict.message)
                               << ", which names no kind";
      ++rows_of_kind[kind->error];
    }
  }
  for (int error = PNMVAL_ERROR_LINE_TOO_LONG; error <= PNMVAL_ERROR_INVALID_SAMPLE; ++error) {
    EXPECT_GT(rows_of_kind[static_cast<pnmval_error>(error)], 0)
        << "have no row for " << pnmval_error_name(static_cast<pnmval_error>(error));
  }
}

// ---- Header fields and counts, reasoned out for a few rows -----------------------

struct Fields {
  std::string_view row;
  pnmval_rules rules;
  int format;
  std::int32_t width, height, max_value;
  std::uint64_t values_expected, values_read;
};

TEST(Fields, AFewRowsByHand) {
  const Fields rows[] = {
      // Nothing read: the magic number is wrong.
      {"SmallP", PNMVAL_RULES_STANDARD, 0, -1, -1, -1, 0, 0},
      // The format and the width, not the height.
      {"MissingHeight", PNMVAL_RULES_STANDARD, 2, 3, -1, -1, 0, 0},
      // Invalid width: the width is not read.
      {"WidthPlus", PNMVAL_RULES_STANDARD, 2, -1, -1, -1, 0, 0},
      // Max value over the bound: not read.
      {"MaxValue65537", PNMVAL_RULES_STANDARD, 2, 1, 1, -1, 0, 0},
      // Valid: every value read.
      {"TypicalPgm", PNMVAL_RULES_STANDARD, 2, 3, 2, 255, 6, 6},
      // 0 128 255 7 read, then 256.
      {"PgmSampleOverMax", PNMVAL_RULES_STANDARD, 2, 3, 2, 255, 6, 4},
      // PBM has max value 1; the digit 0 is read before the letter.
      {"PbmLetterWhileTwoExpected", PNMVAL_RULES_STANDARD, 1, 2, 1, 1, 2, 1},
      // P4: bytes, rows of 2 bytes; 3 of 4 there.
      {"P4TenByTwoShort", PNMVAL_RULES_STANDARD, 4, 10, 2, 1, 4, 3},
      // Two-byte samples: 0xffff, then one byte of the second.
      {"P5TwoByteMissingSecond", PNMVAL_RULES_STANDARD, 5, 2, 1, 65535, 2, 1},
      // 0 and 200 read, then 201.
      {"P5OverMax", PNMVAL_RULES_STANDARD, 5, 3, 1, 200, 3, 2},
      // 3 x (2^31 - 1)^2 values, three read.
      {"P3LargestCount", PNMVAL_RULES_STANDARD, 3, 2147483647, 2147483647, 255, 13835058042397261827U, 3},
      // Accept-zero: max value 0, and the 1 after 69 zeros.
      {"ChunkMaxValueZeroLateOne", PNMVAL_RULES_ACCEPT_ZERO, 2, 70, 1, 0, 70, 69},
      {"P4ZeroWidthReadsNothing", PNMVAL_RULES_ACCEPT_ZERO, 4, 0, 3, 1, 0, 0},
      // Long lines: the 3 is the line's 101st byte, which ends the input.
      {"LongLineCutsRasterBeforeLastValue", PNMVAL_RULES_LONG_LINES, 2, 2, 1, 255, 2, 1},
      // Long lines: the byte over the limit ends the max value 9.
      {"LongLineByteOverLimitEndsHeader", PNMVAL_RULES_LONG_LINES, 5, 1, 1, 9, 1, 1},
  };
  for (const Fields& want : rows) {
    const Case* row = nullptr;
    for (const Case& candidate : cases) {
      row = candidate.name == want.row ? &candidate : row;
    }
    ASSERT_NE(row, nullptr) << "no row " << want.row;
    for (Entry const entry : all_entries) {
      Checked const checked = check_through(entry, *row, want.rules);
      const pnmval_result& r = checked.result;
      std::string const what = what_of(*row, want.rules, entry);
      expect_field(what, "format", r.format, want.format);
      expect_field(what, "width", r.width, want.width);
      expect_field(what, "height", r.height, want.height);
      expect_field(what, "max value", r.max_value, want.max_value);
      expect_field(what, "values_expected", r.values_expected, want.values_expected);
      expect_field(what, "values_read", r.values_read, want.values_read);
    }
  }
}

// ---- A pipe whose writer stays open ------------------------------------------------

// The check returns once the raster is complete, or once it has failed,
// while the writer still holds the pipe open. These rows' rasters end with
// a separator after their last value, or are binary, or fail before their
// end: none needs to know where the input ends. Should a check wait for the
// writer, the writer gives up after a minute and closes, and the row fails.
TEST(PipeLeftOpen, CheckReturnsWithTheRaster) {
  const std::string_view names[] = {"TypicalPgm",
                                    "PgmSampleOverMax",
                                    "PbmInvalidCharacter",
                                    "MaxValue65537",
                                    "AsciiTrailingGarbageNeverRead",
                                    "WriterP1",
                                    "WriterP2",
                                    "WriterP3SixteenBit",
                                    "WriterP4",
                                    "WriterP5",
                                    "WriterP6",
                                    "P5TrailingBytesNeverRead",
                                    "P5ExactlyTwoBlocks",
                                    "P4Width16",
                                    "LongLineAfterRasterNeverRead",
                                    "ExampleTrailingDataBinary"};
  for (std::string_view const name : names) {
    const Case* row = nullptr;
    for (const Case& candidate : cases) {
      row = candidate.name == name ? &candidate : row;
    }
    ASSERT_NE(row, nullptr) << "no row " << name;
    for (pnmval_rules const rules : all_rules) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      std::mutex mutex;
      std::condition_variable done_changed;
      bool done = false;
      bool gave_up = false;
      std::thread writer([&, fd = fds[1]] {
        write_all(fd, row->input);
        std::unique_lock<std::mutex> lock(mutex);
        gave_up = !done_changed.wait_for(lock, std::chrono::minutes(1), [&] { return done; });
        ::close(fd);
      });
      Checked checked;
      checked.result = poisoned_result();
      checked.returned = pnmval_check_fd(fds[0], rules, &checked.result);
      {
        std::lock_guard<std::mutex> const lock(mutex);
        done = true;
      }
      done_changed.notify_one();
      ::close(fds[0]);  // a writer with bytes left that the check did not need gets EPIPE
      writer.join();
      std::string const what = std::string(name) + " (" + pnmval_rules_name(rules) + ", pipe left open)";
      EXPECT_FALSE(gave_up) << what << ": have a check that waited for the writer to close, want one that returns";
      for (const std::string& fault : faults_of(what, checked, expected_for(*row, rules))) {
        ADD_FAILURE() << fault;
      }
    }
  }
}

// ---- Bad arguments and failures of the system ---------------------------------------

// "Read error: " and the system's reason for errno `error`.
std::string read_error_message(int error) { return "Read error: "s + std::strerror(error); }

std::string path_of_size(std::size_t size) {
  // Under a folder that does not exist, in components of at most 200 bytes.
  std::string path = "/nonexistent-pnmval-folder";
  while (path.size() < size) {
    std::size_t const component = std::min<std::size_t>(200, size - path.size() - 1);
    path += '/';
    path.append(component, 'n');
  }
  return path.substr(0, size);
}

struct Failure {
  std::string_view name;
  std::function<pnmval_error(pnmval_result*)> call;
  pnmval_error error;
  int system_error;
  std::string message;  // the whole message; empty: any with the kind's words
};

void check_failures(const std::vector<Failure>& table) {
  for (const Failure& row : table) {
    pnmval_result r = poisoned_result();
    pnmval_error const returned = row.call(&r);
    std::string const message = message_of(r);
    std::string const what(row.name);
    expect_field(what, "return", std::string_view(pnmval_error_name(returned)),
                 std::string_view(pnmval_error_name(row.error)));
    expect_field(what, "result error", std::string_view(pnmval_error_name(r.error)),
                 std::string_view(pnmval_error_name(row.error)));
    expect_field(what, "valid", r.valid, 0);
    EXPECT_EQ(r.system_error, row.system_error)
        << row.name << ": have system_error " << r.system_error << " (" << std::strerror(r.system_error) << "), want "
        << row.system_error << " (" << std::strerror(row.system_error) << ")";
    if (!row.message.empty()) {
      expect_field(what, "message", message, row.message);
    }
    ASSERT_LT(r.message_length, PNMVAL_MESSAGE_SIZE) << what << ": have message_length " << r.message_length;
    expect_field(what, "message_length", r.message_length, std::strlen(r.message));
    const MessageKind* const kind = kind_of(message);
    EXPECT_TRUE(kind != nullptr && kind->error == row.error)
        << row.name << ": have message " << shown(message) << ", want the words of " << pnmval_error_name(row.error);
    expect_field(what, "line", r.line, std::int64_t{-1});
    EXPECT_TRUE(r.format == 0 && r.width == -1 && r.height == -1 && r.max_value == -1 && r.values_expected == 0 &&
                r.values_read == 0)
        << row.name << ": have format " << r.format << ", " << r.width << " x " << r.height << ", max value "
        << r.max_value << ", counts " << r.values_expected << " and " << r.values_read << ", want nothing read";
    pnmval_error const without = row.call(nullptr);
    expect_field(what, "return without a result", std::string_view(pnmval_error_name(without)),
                 std::string_view(pnmval_error_name(row.error)));
  }
}

TEST(Failures, BadArgumentsAndSystemErrors) {
  std::string const image = "P1 1 1 1";
  std::string const image_file = temp_dir().write("arguments.pbm", image);
  int const image_fd = ::open(image_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(image_fd, 0);
  int const write_only = ::open(image_file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  // A number far above those open, so that no open in between takes it.
  int const closed = ::fcntl(image_fd, F_DUPFD_CLOEXEC, 900);
  ASSERT_GE(closed, 900);
  ::close(closed);
  int const folder = ::open(temp_dir().path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int const process_memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);

  std::string const missing = temp_dir().path() + "/missing.pgm";
  // "Cannot open file " is 17 bytes: a name of 238 fills the message's 255.
  std::string const fits = path_of_size(238);
  std::string const cut = path_of_size(239);
  std::string const long_path = path_of_size(1000);
  std::string const too_long = path_of_size(PATH_MAX + 10);
  auto cannot_open = [](const std::string& path) { return ("Cannot open file " + path).substr(0, 255); };

  std::vector<Failure> table = {
      {"MemoryNullData", [](pnmval_result* r) { return pnmval_check_memory(nullptr, 0, PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_ARGUMENT, 0, ""},
      {"MemoryNullDataWithSize",
       [](pnmval_result* r) { return pnmval_check_memory(nullptr, 8, PNMVAL_RULES_LONG_LINES, r); },
       PNMVAL_ERROR_ARGUMENT, 0, ""},
      {"MemoryRules3",
       [&](pnmval_result* r) { return check_memory_with_rules_number(image.data(), image.size(), 3, r); },
       PNMVAL_ERROR_ARGUMENT, 0, ""},
      {"MemoryRules7",
       [&](pnmval_result* r) { return check_memory_with_rules_number(image.data(), image.size(), 7, r); },
       PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: unknown rules 7"},
      {"MemoryRulesMinus1",
       [&](pnmval_result* r) { return check_memory_with_rules_number(image.data(), image.size(), -1, r); },
       PNMVAL_ERROR_ARGUMENT, 0, "Bad argument: unknown rules -1"},
      {"FdRules7", [&](pnmval_result* r) { return check_fd_with_rules_number(image_fd, 7, r); }, PNMVAL_ERROR_ARGUMENT,
       0, ""},
      {"PathRules7", [&](pnmval_result* r) { return check_path_with_rules_number(image_file.c_str(), 7, r); },
       PNMVAL_ERROR_ARGUMENT, 0, ""},
      {"PathNull", [](pnmval_result* r) { return pnmval_check_path(nullptr, PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_ARGUMENT, 0, ""},
      {"FdMinus1", [](pnmval_result* r) { return pnmval_check_fd(-1, PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_ARGUMENT, 0, ""},
      {"FdIntMin", [](pnmval_result* r) { return pnmval_check_fd(INT_MIN, PNMVAL_RULES_ACCEPT_ZERO, r); },
       PNMVAL_ERROR_ARGUMENT, 0, ""},
      {"FdClosed", [&](pnmval_result* r) { return pnmval_check_fd(closed, PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_ARGUMENT, EBADF, ""},
      // It opens, but its first read fails.
      {"FdWriteOnly", [&](pnmval_result* r) { return pnmval_check_fd(write_only, PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_READ, EBADF, read_error_message(EBADF)},
      {"FdDirectory", [&](pnmval_result* r) { return pnmval_check_fd(folder, PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_READ, EISDIR, read_error_message(EISDIR)},
      {"PathDirectory",
       [&](pnmval_result* r) { return pnmval_check_path(temp_dir().path().c_str(), PNMVAL_RULES_LONG_LINES, r); },
       PNMVAL_ERROR_READ, EISDIR, "Read error: Is a directory"},
      {"PathMissing", [&](pnmval_result* r) { return pnmval_check_path(missing.c_str(), PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_OPEN, ENOENT, "Cannot open file " + missing},
      {"PathEmpty", [](pnmval_result* r) { return pnmval_check_path("", PNMVAL_RULES_STANDARD, r); }, PNMVAL_ERROR_OPEN,
       ENOENT, "Cannot open file "},
      {"PathOf238BytesWhole",
       [&](pnmval_result* r) { return pnmval_check_path(fits.c_str(), PNMVAL_RULES_STANDARD, r); }, PNMVAL_ERROR_OPEN,
       ENOENT, "Cannot open file " + fits},
      {"PathOf239BytesCut", [&](pnmval_result* r) { return pnmval_check_path(cut.c_str(), PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_OPEN, ENOENT, cannot_open(cut)},
      {"PathOf1000BytesCut",
       [&](pnmval_result* r) { return pnmval_check_path(long_path.c_str(), PNMVAL_RULES_ACCEPT_ZERO, r); },
       PNMVAL_ERROR_OPEN, ENOENT, cannot_open(long_path)},
      {"PathPastPathMax",
       [&](pnmval_result* r) { return pnmval_check_path(too_long.c_str(), PNMVAL_RULES_STANDARD, r); },
       PNMVAL_ERROR_OPEN, ENAMETOOLONG, cannot_open(too_long)},
  };
  ASSERT_EQ(cannot_open(fits).size(), 255U);
  ASSERT_EQ(("Cannot open file " + fits).size(), 255U);
  // The first page of the address space is never mapped: its read fails.
  if (process_memory >= 0) {
    table.push_back({"FdProcSelfMem",
                     [&](pnmval_result* r) {
                       ::lseek(process_memory, 0, SEEK_SET);
                       return pnmval_check_fd(process_memory, PNMVAL_RULES_STANDARD, r);
                     },
                     PNMVAL_ERROR_READ, EIO, read_error_message(EIO)});
    table.push_back({"PathProcSelfMem",
                     [](pnmval_result* r) { return pnmval_check_path("/proc/self/mem", PNMVAL_RULES_STANDARD, r); },
                     PNMVAL_ERROR_READ, EIO, read_error_message(EIO)});
  } else {
    ADD_FAILURE() << "cannot open /proc/self/mem: " << std::strerror(errno);
  }
  check_failures(table);
  for (int const fd : {image_fd, write_only, folder, process_memory}) {
    if (fd >= 0) {
      EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " closed by the library";
      ::close(fd);
    }
  }
}

// An image in this process's memory, read through /proc/self/mem from where
// it starts: a regular file whose read(2) fails with EIO at the unmapped
// page right after the image's last byte.
class ImageBeforeHole {
 public:
  explicit ImageBeforeHole(std::string_view image) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    pages_ = image.size() / page_ + 1;
    void* const map = ::mmap(nullptr, (pages_ + 2) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      return;
    }
    map_ = static_cast<char*>(map);
    hole_ = map_ + pages_ * page_;
    ::munmap(hole_, page_);  // the page after the hole stays mapped
    char* const start = map_ + pages_ * page_ - image.size();
    std::memcpy(start, image.data(), image.size());
    fd_ = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)), SEEK_SET) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ImageBeforeHole() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (map_ != nullptr) {
      ::munmap(map_, pages_ * page_);
      ::munmap(map_ + (pages_ + 1) * page_, page_);
    }
  }
  ImageBeforeHole(const ImageBeforeHole&) = delete;
  ImageBeforeHole& operator=(const ImageBeforeHole&) = delete;
  int fd() const { return fd_; }
  // Whether the hole is still there: a mapping made since (an allocation)
  // may have filled it.
  bool hole_unmapped() const {
    unsigned char resident = 0;
    return ::mincore(hole_, page_, &resident) == -1 && errno == ENOMEM;
  }

 private:
  std::size_t page_ = 0;
  std::size_t pages_ = 0;
  char* map_ = nullptr;
  char* hole_ = nullptr;
  int fd_ = -1;
};

// A read that fails in the middle of the image. A verdict that rests on
// where the input ended (a short raster, a missing field, a last token that
// the failure may have cut) is a read error; one that the bytes read decide
// (a value over the max value, a bad digit, a complete raster) is the
// image's.
TEST(Failures, ReadErrorInsideTheImage) {
  struct Row {
    std::string_view name;
    std::string image;
    pnmval_error error;
    std::string message;
    std::optional<std::uint64_t> values_read;
  };
  const Row rows[] = {
      {"P5Short", "P5 1000 1 255\n" + std::string(600, '\x07'), PNMVAL_ERROR_READ, "", 600},
      {"P5OverMaxBeforeTheError", "P5 1000 1 200\n" + put(std::string(600, '\x07'), 10, "\xc9"),
       PNMVAL_ERROR_SAMPLE_OVER_MAX, "value 201 in PPM/PGM superior to max value 200", 10},
      {"P5OverMaxLastBeforeTheError", "P5 1000 1 200\n" + put(std::string(600, '\x07'), 599, "\xc9"),
       PNMVAL_ERROR_SAMPLE_OVER_MAX, "value 201 in PPM/PGM superior to max value 200", 599},
      {"P5Complete", "P5 600 1 255\n" + std::string(600, '\x07'), PNMVAL_OK, "", 600},
      {"P5TwoByteCutInsideASample", "P5 1000 1 65535\n" + std::string(601, '\xff'), PNMVAL_ERROR_READ, "", 300},
      {"P6TwoByteOverMax", "P6 1000 1 1000\n" + put(std::string(600, '\x01'), 40, "\x03\xe9"),
       PNMVAL_ERROR_SAMPLE_OVER_MAX, "value 1001 in PPM/PGM superior to max value 1000", 20},
      {"P4Short", "P4 80 100\n" + std::string(95, '\x00'), PNMVAL_ERROR_READ, "", 95},
      {"P2Short", "P2 1000 1 255\n" + repeat(spaced("7", 30) + "\n", 10), PNMVAL_ERROR_READ, "", 300},
      {"P2OverMaxBeforeTheError", "P2 1000 1 200\n" + spaced("7", 10) + "201\n" + repeat(spaced("7", 30) + "\n", 9),
       PNMVAL_ERROR_SAMPLE_OVER_MAX, "value 201 in PPM/PGM superior to max value 200", 10},
      {"P2LastTokenCut", "P2 1 1 255\n25", PNMVAL_ERROR_READ, "", 0},
      {"P2Complete", "P2 3 1 255\n7 8 9\n", PNMVAL_OK, "", 3},
      {"P1Short", "P1 100 1\n" + repeat("0 1 0 1\n", 10), PNMVAL_ERROR_READ, "", 40},
      {"P1BadDigitBeforeTheError", "P1 100 1\n0 1 2 0\n" + repeat(spaced("0", 30) + "\n", 3), PNMVAL_ERROR_PBM_DIGIT,
       "invalid character 2 in PBM ASCII at line 1", 2},
      {"HeaderCut", "P2 10", PNMVAL_ERROR_READ, "", 0},
  };
  // What the library makes on a thread's first checks made first, so that
  // no allocation fills a hole: the thread's block, and the state of the
  // ASCII kernel in use (in the shared library, thread-local storage made on
  // its first use).
  for (const Row& row : rows) {
    for (pnmval_rules const rules : all_rules) {
      pnmval_check_memory(row.image.data(), row.image.size(), rules, nullptr);
    }
  }
  pnmval_check_path(file_of(cases[0]).c_str(), PNMVAL_RULES_STANDARD, nullptr);
  for (const Row& row : rows) {
    for (pnmval_rules const rules : all_rules) {
      ImageBeforeHole const hole(row.image);
      if (hole.fd() < 0) {
        GTEST_SKIP() << "cannot read this process's memory through /proc/self/mem";
      }
      pnmval_result r = poisoned_result();
      pnmval_error const returned = pnmval_check_fd(hole.fd(), rules, &r);
      std::string const what = std::string(row.name) + " (" + pnmval_rules_name(rules) + ")";
      ASSERT_TRUE(hole.hole_unmapped()) << what << ": the page after the image was mapped during the check";
      std::string const want_message = row.error == PNMVAL_ERROR_READ ? read_error_message(EIO) : row.message;
      expect_field(what, "return", std::string_view(pnmval_error_name(returned)),
                   std::string_view(pnmval_error_name(row.error)));
      expect_field(what, "result error", std::string_view(pnmval_error_name(r.error)),
                   std::string_view(pnmval_error_name(returned)));
      expect_field(what, "message", message_of(r), want_message);
      expect_field(what, "system_error", r.system_error, row.error == PNMVAL_ERROR_READ ? EIO : 0);
      expect_field(what, "valid", r.valid, row.error == PNMVAL_OK ? 1 : 0);
      if (row.values_read) {
        expect_field(what, "values_read", r.values_read, *row.values_read);
      }
    }
  }
}

// ---- Signatures of other formats ----------------------------------------------

TEST(Signatures, OtherFormatsNamedByTheirFirstBytes) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, const char*> rows[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "PNG"},
      {"\xff\xd8\xff\xe0\0\x10JFIF\0"sv, "JPEG"},
      {"GIF89a\x01\0\x01\0"sv, "GIF"},
      {"GIF87a"sv, "GIF"},
      {"BM\x3a\0\0\0\0\0"sv, "BMP"},
      {"II*\0\x08\0\0\0"sv, "TIFF"},
      {"MM\0*\0\0\0\x08"sv, "TIFF"},
      {"RIFF\x24\0\0\0WEBPVP8 "sv, "WebP"},
      {"\x1f\x8b\x08\0"sv, "gzip"},
      {"PK\x03\x04\x14\0"sv, "zip"},
      {"PK\x05\x06\0\0"sv, "zip"},
      {"%PDF-1.4\n"sv, "PDF"},
      {"%!PS-Adobe-3.0\n"sv, "PostScript"},
      {"BZh91AY"sv, "bzip2"},
      {"\xfd"
       "7zXZ\0\0"sv,
       "xz"},
      {"\x28\xb5\x2f\xfd\0"sv, "zstd"},
      {"qoif\0\0\0\x01"sv, "QOI"},
      {"\xff\x0a\xfa"sv, "JPEG XL"},
      {"\0\0\0\x0cJXL \r\n\x87\n"sv, "JPEG XL"},
      {"\0\0\0\x0cjP  \r\n\x87\n"sv, "JPEG 2000"},
      {"P7\nWIDTH 1\n"sv, "PAM"},
      {"PF\n1 1\n-1.0\n"sv, "PFM"},
      {"Pf\n1 1\n-1.0\n"sv, "PFM"},
      // None: a signature cut short, a RIFF that is not WebP, a Netpbm
      // image, nothing at all.
      {"\x89PN"sv, nullptr},
      {"RIFF\x24\0\0\0WAVEfmt "sv, nullptr},
      {"RIFF\x24\0\0\0WEB"sv, nullptr},
      {"P7 1 1 255\n"sv, nullptr},
      {"P1\n1 1\n1\n"sv, nullptr},
      {"P6 1 1 255\nBM\n"sv, nullptr},
      {""sv, nullptr},
  };
  for (auto const& [bytes, name] : rows) {
    const char* const found = pnmval_signature_name(bytes.data(), bytes.size());
    EXPECT_STREQ(found, name) << "have " << (found != nullptr ? found : "none") << ", want "
                              << (name != nullptr ? name : "none") << " for " << testing::PrintToString(bytes);
    // The first PNMVAL_SIGNATURE_SIZE bytes are enough.
    if (bytes.size() > PNMVAL_SIGNATURE_SIZE) {
      EXPECT_STREQ(pnmval_signature_name(bytes.data(), PNMVAL_SIGNATURE_SIZE), name);
    }
  }
  EXPECT_EQ(pnmval_signature_name(nullptr, 16), nullptr);
}

TEST(Signatures, NoneForAnImageTheChecksAccept) {
  for (const Case& row : cases) {
    std::string_view const bytes = row.input;
    pnmval_result result;
    if (pnmval_check_memory(bytes.data(), bytes.size(), PNMVAL_RULES_ACCEPT_ZERO, &result) == PNMVAL_OK ||
        pnmval_check_memory(bytes.data(), bytes.size(), PNMVAL_RULES_LONG_LINES, &result) == PNMVAL_OK) {
      EXPECT_EQ(pnmval_signature_name(bytes.data(), bytes.size()), nullptr) << row.name;
    }
  }
}

// ---- Names and version ------------------------------------------------------------

TEST(Names, EveryErrorAndUnknownNumbers) {
  const std::pair<pnmval_error, std::string_view> names[] = {
      {PNMVAL_OK, "ok"},
      {PNMVAL_ERROR_OPEN, "cannot-open"},
      {PNMVAL_ERROR_READ, "cannot-read"},
      {PNMVAL_ERROR_LINE_TOO_LONG, "line-too-long"},
      {PNMVAL_ERROR_FIELD_MISSING, "field-missing"},
      {PNMVAL_ERROR_MAGIC_NUMBER, "bad-magic-number"},
      {PNMVAL_ERROR_INVALID_FIELD, "invalid-field"},
      {PNMVAL_ERROR_MAX_VALUE_BOUND, "max-value-over-bound"},
      {PNMVAL_ERROR_SHORT_RASTER, "short-raster"},
      {PNMVAL_ERROR_SAMPLE_OVER_MAX, "sample-over-max-value"},
      {PNMVAL_ERROR_PBM_DIGIT, "bad-pbm-digit"},
      {PNMVAL_ERROR_INVALID_SAMPLE, "invalid-sample"},
      {PNMVAL_ERROR_ARGUMENT, "bad-argument"},
      {PNMVAL_ERROR_NO_MEMORY, "out-of-memory"},
      {PNMVAL_ERROR_LIMIT, "over-limit"},
      {PNMVAL_ERROR_INTERRUPTED, "interrupted"},
      {PNMVAL_ERROR_BUFFER, "buffer-too-small"},
  };
  // The numbers are stable: 0 to 16, each named once here.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(names[i].first), i) << names[i].second;
    EXPECT_EQ(pnmval_error_name(names[i].first), names[i].second) << "error " << names[i].first;
  }
  for (int const unknown : {17, 18, 99, -1, INT_MAX}) {
    EXPECT_STREQ(error_name_of_number(unknown), "unknown") << "error " << unknown;
  }
}

TEST(Names, FolderFailuresWordedForEveryFrontEnd) {
  struct Case {
    pnmval_error error;
    int system_error;
    pnmval_error returned;
    std::string_view message;
  };
  const Case cases[] = {
      {PNMVAL_ERROR_OPEN, EACCES, PNMVAL_ERROR_OPEN, "Cannot open directory: Permission denied"},
      {PNMVAL_ERROR_READ, EIO, PNMVAL_ERROR_READ, "Cannot read directory: Input/output error"},
      {PNMVAL_ERROR_READ, EISDIR, PNMVAL_ERROR_READ, "Is a directory"},
      {PNMVAL_ERROR_OPEN, EISDIR, PNMVAL_ERROR_OPEN, "Cannot open directory: Is a directory"},
      {PNMVAL_OK, 0, PNMVAL_ERROR_ARGUMENT, ""},
      {PNMVAL_ERROR_SHORT_RASTER, EIO, PNMVAL_ERROR_ARGUMENT, ""},
  };
  for (const Case& c : cases) {
    pnmval_result result;
    result.width = 7;  // started afresh
    EXPECT_EQ(pnmval_folder_failure(c.error, c.system_error, &result), c.returned) << c.message;
    EXPECT_EQ(result.error, c.returned);
    EXPECT_EQ(result.valid, 0);
    EXPECT_EQ(result.width, -1);
    if (c.returned != PNMVAL_ERROR_ARGUMENT) {
      EXPECT_EQ(result.system_error, c.system_error);
      EXPECT_EQ(std::string_view(result.message, result.message_length), c.message);
    }
  }
  EXPECT_EQ(pnmval_folder_failure(PNMVAL_ERROR_OPEN, ENOENT, nullptr), PNMVAL_ERROR_OPEN);
}

TEST(Names, RulesRoundTrip) {
  const std::pair<pnmval_rules, std::string_view> names[] = {{PNMVAL_RULES_STANDARD, "standard"},
                                                             {PNMVAL_RULES_ACCEPT_ZERO, "accept-zero"},
                                                             {PNMVAL_RULES_LONG_LINES, "long-lines"}};
  for (auto const& [rules, name] : names) {
    EXPECT_EQ(pnmval_rules_name(rules), name);
    // Each from a starting value of another set of rules.
    pnmval_rules found = rules == PNMVAL_RULES_STANDARD ? PNMVAL_RULES_LONG_LINES : PNMVAL_RULES_STANDARD;
    EXPECT_EQ(pnmval_rules_from_name(std::string(name).c_str(), &found), 1) << name;
    EXPECT_EQ(found, rules) << name;
  }
  for (int const unknown : {3, 7, -1}) {
    EXPECT_STREQ(rules_name_of_number(unknown), "unknown") << "rules " << unknown;
  }
  for (const char* const unknown : {"", "Standard", "standard ", "accept_zero", "long", "unknown"}) {
    for (pnmval_rules const before : all_rules) {
      pnmval_rules found = before;
      EXPECT_EQ(pnmval_rules_from_name(unknown, &found), 0) << "'" << unknown << "'";
      EXPECT_EQ(found, before) << "'" << unknown << "': have the rules changed";
    }
  }
  pnmval_rules found = PNMVAL_RULES_ACCEPT_ZERO;
  EXPECT_EQ(pnmval_rules_from_name(nullptr, &found), 0);
  EXPECT_EQ(found, PNMVAL_RULES_ACCEPT_ZERO);
}

TEST(Version, LibraryAgreesWithHeader) {
  EXPECT_EQ(pnmval_version(), static_cast<unsigned>(PNMVAL_VERSION));
  EXPECT_STREQ(pnmval_version_string(), PNMVAL_VERSION_STRING);
  // The number and the string of the library loaded tell the same version.
  unsigned const version = pnmval_version();
  std::string const spelled =
      std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." + std::to_string(version % 100);
  EXPECT_EQ(spelled, pnmval_version_string());
}

// The entries come from the library this binary was built against: the
// shared one, loaded at run time, or the static one, linked in (where a
// program linked statically as a whole, as for another architecture, knows
// no object file to name).
TEST(Linkage, EntriesFromTheLibraryLinked) {
  Dl_info info{};
  bool const found = ::dladdr(reinterpret_cast<void*>(&pnmval_check_memory), &info) != 0;
  std::string_view const file = found && info.dli_fname != nullptr ? info.dli_fname : "";
  if (library_linked_shared != 0) {
    EXPECT_TRUE(file.ends_with("/libpnmval.so.1") || file == "libpnmval.so.1")
        << "have pnmval_check_memory in '" << file << "', want it in libpnmval.so.1";
  } else {
    EXPECT_EQ(file.find("libpnmval"), std::string_view::npos)
        << "have pnmval_check_memory in '" << file << "', want it in this program";
  }
}

// ---- The descriptor's position ---------------------------------------------------------

// The check starts at the descriptor's position, after bytes that would fail
// it or give another line, and leaves the descriptor open. The image's
// fault names line 3 when its lines are counted from its own first byte.
TEST(DescriptorEntry, ReadsFromItsPositionAndLeavesItOpen) {
  std::string const image = "P1\n2 1\n0 2\n";
  std::string const want = "invalid character 2 in PBM ASCII at line 3";
  const std::string_view befores[] = {"", "P7 junk\n", "P2 1 1 255 7\n", "\0\xff\n"sv};
  std::string const comment_lines = repeat("# a comment line before the image\n", 500);
  std::vector<std::string_view> all(std::begin(befores), std::end(befores));
  all.push_back(comment_lines);
  for (std::string_view const before : all) {
    for (bool const pipe : {false, true}) {
      std::string const what =
          std::string(pipe ? "pipe" : "memfd") + " after " + std::to_string(before.size()) + " bytes";
      int fds[2] = {-1, -1};
      std::thread writer;
      if (pipe) {
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        writer = std::thread([&, fd = fds[1]] {
          write_all(fd, before);
          write_all(fd, image);
          ::close(fd);
        });
        // The bytes before the image read off the pipe by hand.
        std::string skipped(before.size(), '\0');
        std::size_t have = 0;
        while (have < skipped.size()) {
          ssize_t const got = ::read(fds[0], skipped.data() + have, skipped.size() - have);
          ASSERT_GT(got, 0) << what;
          have += static_cast<std::size_t>(got);
        }
      } else {
        fds[0] = ::memfd_create("pnmval-position", MFD_CLOEXEC);
        ASSERT_GE(fds[0], 0);
        ASSERT_TRUE(write_all(fds[0], before) && write_all(fds[0], image));
        ASSERT_EQ(::lseek(fds[0], static_cast<off_t>(before.size()), SEEK_SET), static_cast<off_t>(before.size()));
      }
      pnmval_result r = poisoned_result();
      pnmval_error const error = pnmval_check_fd(fds[0], PNMVAL_RULES_STANDARD, &r);
      expect_field(what, "error", std::string_view(pnmval_error_name(error)),
                   std::string_view(pnmval_error_name(PNMVAL_ERROR_PBM_DIGIT)));
      expect_field(what, "message", message_of(r), want);
      expect_field(what, "line", r.line, std::int64_t{3});
      EXPECT_NE(::fcntl(fds[0], F_GETFD), -1) << what << ": have the descriptor closed, want it open";
      ::close(fds[0]);
      if (writer.joinable()) {
        writer.join();
      }
    }
  }
}

// ---- Many threads at once ---------------------------------------------------------------

// Eight threads, each through the whole table twice, each check with another
// set of rules and entry: every result is the row's, so no state leaks
// between checks or threads, whichever copy of the checker and whichever
// input each runs. (tests/batch_test.cpp runs the memory entry alone, with
// the standard rules.)
TEST(Threads, EveryRowRulesAndEntriesMixedOnEightThreads) {
  // Made before the threads start: the files and the oracle's messages.
  for (const Case& row : cases) {
    file_of(row);
    for (pnmval_rules const rules : all_rules) {
      expected_for(row, rules);
    }
  }
  constexpr std::size_t thread_count = 8;
  std::size_t const combinations = all_rules.size() * std::size(all_entries);
  std::vector<std::vector<std::string>> faults(thread_count);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([t, combinations, &faults] {
      std::size_t const count = std::size(cases);
      for (std::size_t n = 0; n < 2 * count; ++n) {
        const Case& row = cases[(n + t * 41) % count];
        std::size_t const combination = (n + t * 5) % combinations;
        pnmval_rules const rules = all_rules[combination % all_rules.size()];
        Entry const entry = all_entries[combination / all_rules.size()];
        Expected const want = expected_for(row, rules);
        for (std::string& fault : faults_of(what_of(row, rules, entry), check_through(entry, row, rules), want)) {
          faults[t].push_back("thread " + std::to_string(t) + ": " + std::move(fault));
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::vector<std::string>& thread_faults : faults) {
    for (const std::string& fault : thread_faults) {
      ADD_FAILURE() << fault;
    }
  }
}

// ---- The block-edge rows ------------------------------------------------------------------

// The descriptor input reads a block of input_capacity bytes from the file's
// first byte, header included; the ASCII fast path walks it in 64-byte
// chunks from the first raster byte, and the walk over the first block ends
// at the last whole chunk, where the next block then starts with the token
// in progress. These rows must keep their token across that edge, with only
// plain lines of ones before it (so that the walk gets there) and more of
// the file after the block (so that the first read fills it). The chunk row
// keeps its token across a chunk edge of a raster longer than a block.
TEST(CaseTable, BlockEdgeRowsCrossTheDescriptorInputsEdges) {
  struct EdgeRow {
    std::string_view name;
    std::string_view token;  // empty: the raster has only ones
    bool chunk = false;      // across a chunk edge in the first block, not the block's end
  };
  const EdgeRow rows[] = {
      {"BlockEdgeOverMax", "256"},
      {"BlockEdgeAtMax", "255"},
      {"BlockEdgeLeadingZeros", "00000255"},
      {"BlockEdgePbmTwo", "112"},
      {"BlockEdgePbmLongToken", "1111111111111111111111"},
      {"BlockEdgeShort", ""},
      {"ChunkEdgeOverMaxInLongRaster", "1000", true},
  };
  for (const EdgeRow& edge_row : rows) {
    const Case* row = nullptr;
    for (const Case& candidate : cases) {
      row = candidate.name == edge_row.name ? &candidate : row;
    }
    ASSERT_NE(row, nullptr) << "no row " << edge_row.name;
    std::string_view const input = row->input;
    std::size_t const header = input.find('\n') + 1;
    // The file offset where the walk over the first block ends.
    std::size_t const edge = header + (input_capacity - header) / 64 * 64;
    EXPECT_GT(input.size(), input_capacity)
        << row->name << ": have " << input.size() << " bytes, want more than a block of " << input_capacity;
    std::size_t const at = edge_row.token.empty() ? input.size() : input.find(edge_row.token, header);
    ASSERT_NE(at, std::string_view::npos) << row->name << ": no token " << edge_row.token;
    std::string_view const before = input.substr(header, at - header);
    EXPECT_EQ(before.find_first_not_of("1 \n"), std::string_view::npos)
        << row->name << ": have other bytes than lines of ones before the token";
    if (edge_row.token.empty()) {
      EXPECT_GT(at, edge) << row->name << ": have the raster end at " << at << ", want it past the edge at " << edge;
    } else if (edge_row.chunk) {
      std::size_t const end = at + edge_row.token.size();
      bool const crosses = (at - header) / 64 != (end - 1 - header) / 64 && end < edge;
      EXPECT_TRUE(crosses) << row->name << ": have token at " << at << " to " << end
                           << ", want it across a chunk edge before " << edge;
    } else {
      EXPECT_TRUE(at < edge && at + edge_row.token.size() > edge)
          << row->name << ": have token at file offset " << at << " to " << at + edge_row.token.size()
          << ", want it across the first block's edge at " << edge;
    }
  }
}

}  // namespace
