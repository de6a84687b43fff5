// pnmval's records: text, text with -0, and JSON Lines, read back by a
// strict JSON reader (json_reader.hpp).
//
//   ctest -L batch        or        ./tests/batch_records_test
//
// The library is the oracle: every row of the case table, through each set
// of rules, gives the record that pnmval_check_memory's result for that row
// calls for, field by field. A table of names and messages pins how names
// and messages that hold line feeds, carriage returns, backslashes, NULs
// and bytes outside UTF-8 are written, and that each can be recovered.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch_text_record.hpp"
#include "case_table.hpp"
#include "json_reader.hpp"
#include "pnmval.h"
#include "run_program.hpp"
#include "temp_dir.hpp"

using namespace std::literals;

namespace {

// Runs pnmval in `folder` with `arguments`.
RunResult run_in(const std::string& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/bin/sh", "-c", R"(cd "$1" && shift && exec "$@")", "sh", folder, PNMVAL_BATCH_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv, std::chrono::seconds(60));
}

// The records of `out`, each without the byte that ends it.
std::vector<std::string> records(std::string_view out, char end) {
  std::vector<std::string> list;
  while (!out.empty()) {
    std::size_t const at = out.find(end);
    if (at == std::string_view::npos) {
      ADD_FAILURE() << "a record without its end: " << out;
      break;
    }
    list.emplace_back(out.substr(0, at));
    out.remove_prefix(at + 1);
  }
  return list;
}

// What a JSON record must hold: `name` and `message` as bytes, whichever
// way they are written.
struct WantRecord {
  std::string name;
  bool name_truncated = false;
  std::string message;
  const pnmval_result* result;      // the fields besides
  std::string system_error;         // errno's name, "" for a record without one
  const char* signature = nullptr;  // "signature", none when null
};

// The bytes a JSON text field stands for: KEY_base64 when it is there (and
// then KEY is not UTF-8), else KEY. Notes whether base64 was used.
std::optional<std::string> text_field(const json::Object& object, const std::string& key, bool& base64) {
  auto const plain = object.find(key);
  if (plain == object.end() || plain->second.string() == nullptr) {
    ADD_FAILURE() << "no string \"" << key << "\"";
    return std::nullopt;
  }
  auto const encoded = object.find(key + "_base64");
  base64 = encoded != object.end();
  if (!base64) {
    return *plain->second.string();
  }
  std::optional<std::string> bytes =
      encoded->second.string() != nullptr ? json::from_base64(*encoded->second.string()) : std::nullopt;
  EXPECT_TRUE(bytes.has_value()) << key << "_base64 is not base64";
  return bytes;
}

// Checks one JSON record against what it must hold; `line` for the
// messages. Returns the object, for further checks.
std::optional<json::Object> check_json_record(const std::string& line, const WantRecord& want) {
  json::Reader reader;
  std::optional<json::Value> value = reader.read(line);
  if (!value || value->object() == nullptr) {
    ADD_FAILURE() << "not a JSON object (" << reader.error() << "): " << line;
    return std::nullopt;
  }
  json::Object const& object = *value->object();
  const pnmval_result& result = *want.result;
  bool name_base64 = false;
  bool message_base64 = false;
  EXPECT_EQ(text_field(object, "name", name_base64), want.name) << line;
  EXPECT_EQ(text_field(object, "message", message_base64), want.message) << line;
  std::vector<std::string> keys{"name",  "valid",  "error",     "message",         "line",       "format",
                                "width", "height", "max_value", "values_expected", "values_read"};
  if (name_base64) {
    keys.push_back("name_base64");
  }
  if (message_base64) {
    keys.push_back("message_base64");
  }
  if (!want.system_error.empty()) {
    keys.push_back("system_error");
    auto const found = object.find("system_error");
    EXPECT_TRUE(found != object.end() && found->second.string() != nullptr &&
                *found->second.string() == want.system_error)
        << "want system_error " << want.system_error << ": " << line;
  }
  if (want.signature != nullptr) {
    keys.push_back("signature");
    auto const found = object.find("signature");
    EXPECT_TRUE(found != object.end() && found->second.string() != nullptr && *found->second.string() == want.signature)
        << "want signature " << want.signature << ": " << line;
  }
  if (want.name_truncated) {
    keys.push_back("name_truncated");
    EXPECT_TRUE(object.at("name_truncated").boolean() != nullptr && *object.at("name_truncated").boolean()) << line;
  }
  EXPECT_EQ(object.size(), keys.size()) << "unknown or missing keys: " << line;
  for (const std::string& key : keys) {
    EXPECT_TRUE(object.contains(key)) << "no \"" << key << "\": " << line;
  }
  auto const integer_or_null = [&](const char* key, bool known, auto want_value) {
    auto const found = object.find(key);
    if (found == object.end()) {
      return;
    }
    if (!known) {
      EXPECT_TRUE(found->second.is_null()) << key << " must be null: " << line;
    } else {
      EXPECT_TRUE(found->second.integer() != nullptr && *found->second.integer() == json::integer_of(want_value))
          << key << " must be " << want_value << ": " << line;
    }
  };
  if (object.contains("valid")) {
    EXPECT_TRUE(object.at("valid").boolean() != nullptr && *object.at("valid").boolean() == (result.valid != 0))
        << line;
  }
  if (object.contains("error")) {
    EXPECT_TRUE(object.at("error").string() != nullptr &&
                *object.at("error").string() == pnmval_error_name(result.error))
        << "want error " << pnmval_error_name(result.error) << ": " << line;
  }
  integer_or_null("line", result.line >= 0, std::int64_t{result.line});
  integer_or_null("format", result.format != 0, std::int64_t{result.format});
  integer_or_null("width", result.width >= 0, std::int64_t{result.width});
  integer_or_null("height", result.height >= 0, std::int64_t{result.height});
  integer_or_null("max_value", result.max_value >= 0, std::int64_t{result.max_value});
  // The counts once the header is whole, which the max value (1 for PBM)
  // marks.
  integer_or_null("values_expected", result.max_value >= 0, std::uint64_t{result.values_expected});
  integer_or_null("values_read", result.max_value >= 0, std::uint64_t{result.values_read});
  return object;
}

// ---- The reader itself --------------------------------------------------------

// The reader that judges pnmval's records refuses what JSON refuses, and
// reads back what it accepts: a lenient reader would let a wrong record pass.
TEST(JsonReader, RefusesWhatJsonRefusesAndDecodesTheRest) {
  const std::string_view refused[] = {
      "{\"a\":\"\x01\"}"sv,          // a raw control character
      "{\"a\":\"\xff\"}"sv,          // a byte outside UTF-8
      "{\"a\":\"\xc0\xaf\"}"sv,      // an overlong form
      "{\"a\":\"\xed\xa0\x80\"}"sv,  // a surrogate in UTF-8
      R"({"a":"\ud800"})"sv,         // a lone high surrogate
      R"({"a":"\x41"})"sv,           // an escape JSON lacks
      R"({"a":1,})"sv,               // a trailing comma
      R"({"a":1,"a":2})"sv,          // a duplicate key
      R"({"a":01})"sv,               // a leading zero
      R"({"a":1.5})"sv,              // not an integer
      R"({"a":1} x)"sv,              // text after the value
      R"({"a":"b)"sv,                // a string without its end
  };
  for (std::string_view const text : refused) {
    EXPECT_FALSE(json::Reader().read(text).has_value()) << text;
  }
  std::optional<json::Value> const value =
      json::Reader().read(R"({"s":"a\n\u0000\u00e9\ud83d\ude00\"","n":null,"t":true,"i":18446744073709551615,"m":-3})");
  ASSERT_TRUE(value && value->object() != nullptr);
  json::Object const& object = *value->object();
  EXPECT_EQ(*object.at("s").string(), "a\n\0\xc3\xa9\xf0\x9f\x98\x80\""s);
  EXPECT_TRUE(object.at("n").is_null());
  EXPECT_TRUE(*object.at("t").boolean());
  EXPECT_EQ(*object.at("i").integer(), json::integer_of(UINT64_MAX));
  EXPECT_EQ(*object.at("m").integer(), json::integer_of(std::int64_t{-3}));
  EXPECT_EQ(json::from_base64("bWlzc2luZ/8="), "missing\xff"s);
  EXPECT_EQ(json::from_base64("YQ=="), "a"s);
  EXPECT_FALSE(json::from_base64("a$==").has_value());
}

// ---- The case table through each set of rules ------------------------------

struct RuleSet {
  const char* name;
  pnmval_rules rules;
  // The row's status under these rules.
  int (*status)(const case_table::Verdict&);
};

const RuleSet rule_sets[] = {
    {"standard", PNMVAL_RULES_STANDARD, [](const case_table::Verdict& v) { return v.status; }},
    {"accept-zero", PNMVAL_RULES_ACCEPT_ZERO,
     [](const case_table::Verdict& v) { return v.accept_zero_status.value_or(v.status); }},
    {"long-lines", PNMVAL_RULES_LONG_LINES,
     [](const case_table::Verdict& v) { return v.long_lines_status.value_or(v.status); }},
};

class TableByRules : public testing::TestWithParam<RuleSet> {};

TEST_P(TableByRules, TextAndJsonAsTheLibrarySays) {
  const RuleSet& set = GetParam();
  TempDir const dir("batch-records");
  std::vector<std::string> names;
  std::vector<pnmval_result> oracle;
  for (const case_table::Case& row : case_table::cases) {
    dir.write(row.name, row.input);
    names.emplace_back(row.name);
    pnmval_result result;
    pnmval_check_memory(row.input.data(), row.input.size(), set.rules, &result);
    // The oracle agrees with the table, so a fault in both at once is all
    // this could miss.
    EXPECT_EQ(result.valid != 0, set.status(row.verdict) == 0) << row.name;
    oracle.push_back(result);
  }
  std::vector<std::string> arguments{"--rules="s + set.name, "--"};
  arguments.insert(arguments.end(), names.begin(), names.end());

  RunResult const text = run_in(dir.path(), arguments);
  EXPECT_TRUE(text.exited && text.status == 1) << describe(text);
  std::vector<std::string> const lines = records(text.out, '\n');
  ASSERT_EQ(lines.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view const message(oracle[i].message, oracle[i].message_length);
    EXPECT_EQ(lines[i], batch_text::record(names[i], oracle[i].valid ? "OK"sv : message)) << names[i];
  }

  arguments.insert(arguments.begin(), "--format=json");
  RunResult const json = run_in(dir.path(), arguments);
  EXPECT_TRUE(json.exited && json.status == 1) << describe(json);
  EXPECT_EQ(json.err, "");
  std::vector<std::string> const objects = records(json.out, '\n');
  ASSERT_EQ(objects.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    pnmval_result const& result = oracle[i];
    // A file refused at its start that opens with another format's
    // signature names it.
    bool const at_start = result.valid == 0 && result.format == 0 &&
                          (result.error == PNMVAL_ERROR_MAGIC_NUMBER || result.error == PNMVAL_ERROR_LINE_TOO_LONG ||
                           result.error == PNMVAL_ERROR_FIELD_MISSING);
    std::string const& input = case_table::cases[i].input;
    check_json_record(objects[i], {names[i], false, std::string(result.message, result.message_length), &result, "",
                                   at_start ? pnmval_signature_name(input.data(), input.size()) : nullptr});
  }
}

// Files that are not Netpbm images: the JSON record names the format their
// first bytes are the signature of, beside the rules' own verdict and
// message, which the text record keeps as it was.
TEST(OtherFormats, JsonRecordsNameTheirSignature) {
  struct Row {
    std::string name;
    std::string content;
    const char* signature;
  };
  const Row rows[] = {
      {"image.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "PNG"},
      {"image.jpg", "\xff\xd8\xff\xe0\0\x10JFIF\0"s, "JPEG"},
      {"image.gif", "GIF89a" + std::string(200, '\x01'), "GIF"},  // refused for its line's length
      {"image.tif", "II*\0\x08\0\0\0"s, "TIFF"},
      {"archive.zip", "PK\x03\x04\x14\0"s, "zip"},
      {"text.txt", "hello\n", nullptr},
      {"valid.pgm", "P2 1 1 255 7", nullptr},
      {"late.pgm", "P2 1 1 9 10\n", nullptr},  // refused after its magic number
  };
  TempDir const dir("batch-records");
  std::vector<std::string> names;
  for (const Row& row : rows) {
    dir.write(row.name, row.content);
    names.push_back(row.name);
  }
  for (bool const all_images : {false, true}) {
    std::vector<std::string> arguments{"--format=json"};
    if (all_images) {
      arguments.emplace_back("--all-images");
    }
    arguments.insert(arguments.end(), names.begin(), names.end());
    RunResult const json = run_in(dir.path(), arguments);
    EXPECT_TRUE(json.exited && json.status == 1) << describe(json);
    std::vector<std::string> const objects = records(json.out, '\n');
    ASSERT_GE(objects.size(), std::size(rows));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // The file's first record (image 0's, with --all-images).
      std::string const starts = "{\"name\":\"" + row.name + '"';
      auto const found = std::find_if(objects.begin(), objects.end(),
                                      [&](const std::string& object) { return object.starts_with(starts); });
      ASSERT_NE(found, objects.end());
      pnmval_result result;
      pnmval_check_memory(row.content.data(), row.content.size(), PNMVAL_RULES_STANDARD, &result);
      if (!all_images) {
        check_json_record(
            *found, {row.name, false, std::string(result.message, result.message_length), &result, "", row.signature});
      } else {
        std::string const field =
            row.signature != nullptr ? "\"signature\":\""s + row.signature + '"' : "\"signature\"";
        EXPECT_EQ(found->find(field) != std::string::npos, row.signature != nullptr) << *found;
      }
    }
  }
  RunResult const text = run_in(dir.path(), {"image.png", "image.gif"});
  EXPECT_EQ(text.out, batch_text::record("image.png", "First byte equal to \x89 and not P") + "\n" +
                          batch_text::record("image.gif", "Line 0 too long : read characters 71 superior to 70") +
                          "\n");
}

INSTANTIATE_TEST_SUITE_P(EachRuleSet, TableByRules, testing::ValuesIn(rule_sets),
                         [](const testing::TestParamInfo<RuleSet>& p) {
                           std::string name = p.param.name;
                           std::erase(name, '-');
                           return name;
                         });

// ---- Names and messages -----------------------------------------------------

constexpr std::string_view valid_image = "P2 1 1 255 7\n";

struct NameRow {
  std::string_view label;
  std::string name;
  std::optional<std::string> content;  // nullopt: no such file
  std::string text;                    // the record, without its line feed
  std::string null_record;             // with -0, without its NUL
  bool name_base64 = false;            // the JSON record carries name_base64
  bool message_base64 = false;         // and message_base64
};

TEST(NamesAndMessages, TextNullAndJson) {
  std::string const too_long(5000, 'n');
  std::string const held = too_long.substr(0, 4096);
  const NameRow rows[] = {
      // A name that holds a line feed, a carriage return or a backslash
      // starts an escaped line; with -0 it is written as it is.
      {"LineFeed", "line\nfeed.pgm", std::string(valid_image), "\\line\\nfeed.pgm: OK", "line\nfeed.pgm: OK"},
      {"CarriageReturn", "carriage\rreturn.pgm", std::string(valid_image), "\\carriage\\rreturn.pgm: OK",
       "carriage\rreturn.pgm: OK"},
      {"Backslash", "back\\slash.pgm", std::string(valid_image), "\\back\\\\slash.pgm: OK", "back\\slash.pgm: OK"},
      // Bytes above 127 are written as they are in text; in JSON a name
      // outside UTF-8 comes in base64 too, one in UTF-8 does not.
      {"Latin1", "latin1-\xe9.pgm", std::string(valid_image), "latin1-\xe9.pgm: OK", "latin1-\xe9.pgm: OK", true},
      {"Utf8", "utf8-\xc3\xa9.pgm", std::string(valid_image), "utf8-\xc3\xa9.pgm: OK", "utf8-\xc3\xa9.pgm: OK"},
      {"LeadingDash", "-dash.pgm", std::string(valid_image), "-dash.pgm: OK", "-dash.pgm: OK"},
      {"Empty", "", std::nullopt, ": Cannot open file : No such file or directory",
       ": Cannot open file : No such file or directory"},
      // Held to its first 4096 bytes, and shown with "..." after them.
      {"OverThePathLimit", too_long, std::nullopt, held + "...: File name too long", held + "...: File name too long"},
      // The name in the message is escaped as the name is; the system's
      // reason follows it, in JSON too (where "system_error" names it).
      {"MissingWithLineFeed", "missing\nfile", std::nullopt,
       "\\missing\\nfile: Cannot open file missing\\nfile: No such file or directory",
       "missing\nfile: Cannot open file missing\nfile: No such file or directory"},
      {"MissingLatin1", "missing-\xff", std::nullopt,
       "missing-\xff: Cannot open file missing-\xff: No such file or directory",
       "missing-\xff: Cannot open file missing-\xff: No such file or directory", true, true},
      // The magic number's messages quote the file's byte, a NUL here: the
      // line is escaped, and the NUL is \x00; \0 with -0.
      {"FirstByteNul", "nul-first.pgm", "\0P5"s, "\\nul-first.pgm: First byte equal to \\x00 and not P"s,
       "nul-first.pgm: First byte equal to \\0 and not P"},
      {"SecondByteNul", "nul-second.pgm", "P\0"s,
       "\\nul-second.pgm: Second byte equal to \\x00 and not 1, 2, 3, 4, 5 or 6"s,
       "nul-second.pgm: Second byte equal to \\0 and not 1, 2, 3, 4, 5 or 6"},
      {"NulInAnEscapedLine", "nul\nline.pgm", "\0"s, "\\nul\\nline.pgm: First byte equal to \\x00 and not P"s,
       "nul\nline.pgm: First byte equal to \\0 and not P"},
      // Every other control byte and DEL, in a name or in a message, is
      // escaped too, so that no record moves a terminal: \t, \xHH.
      {"Tab", "tab\tname.pgm", std::string(valid_image), "\\tab\\tname.pgm: OK", "tab\tname.pgm: OK"},
      {"EscapeAndDelInName", "esc\x1b[31m\x7f.pgm", std::string(valid_image), "\\esc\\x1b[31m\\x7f.pgm: OK",
       "esc\x1b[31m\x7f.pgm: OK"},
      {"MissingWithControlByte", "missing\x01", std::nullopt,
       "\\missing\\x01: Cannot open file missing\\x01: No such file or directory",
       "missing\x01: Cannot open file missing\x01: No such file or directory"},
      // A terminal's title and colour sequences in a token: the message
      // alone marks the line; a byte from 0x80 on stays as it is.
      {"TerminalSequenceToken", "title.pgm", "P2\n1 1\n255\n\x1b]0;TITLE\x07\x1b[31mRED\xe9\n",
       "\\title.pgm: invalid value \\x1b]0;TITLE\\x07\\x1b[31mRED\xe9 in PPM/PGM at line 4",
       "title.pgm: invalid value \x1b]0;TITLE\x07\x1b[31mRED\xe9 in PPM/PGM at line 4", false, true},
      {"BackslashAndControlToken", "mixed.pgm", "P2 1 1 255 \\\x7f\n",
       "\\mixed.pgm: invalid value \\\\\\x7f in PPM/PGM at line 1",
       "mixed.pgm: invalid value \\\\\x7f in PPM/PGM at line 1"},
      // A token outside UTF-8 in a message.
      {"HighByteToken", "high-byte.pgm", "P2 1 1 255 \xff\n", "high-byte.pgm: invalid value \xff in PPM/PGM at line 1",
       "high-byte.pgm: invalid value \xff in PPM/PGM at line 1", false, true},
      // A backslash in a message is written as it is in a plain line,
      // doubled in an escaped one and with -0.
      {"BackslashToken", "slash-token.pgm", "P2 1 1 255 \\7\n",
       "slash-token.pgm: invalid value \\7 in PPM/PGM at line 1",
       "slash-token.pgm: invalid value \\\\7 in PPM/PGM at line 1"},
      {"BackslashTokenEscapedLine", "back\\slash-token.pgm", "P2 1 1 255 \\7\n",
       "\\back\\\\slash-token.pgm: invalid value \\\\7 in PPM/PGM at line 1",
       "back\\slash-token.pgm: invalid value \\\\7 in PPM/PGM at line 1"},
  };
  TempDir const dir("batch-records");
  std::string list;
  for (const NameRow& row : rows) {
    if (row.content) {
      dir.write(row.name, *row.content);
    }
    list += row.name + '\0';
  }
  dir.write("list", list);

  RunResult const text = run_in(dir.path(), {"--files0-from=list"});
  EXPECT_TRUE(text.exited && text.status == 1) << describe(text);
  EXPECT_EQ(text.err, "");
  std::vector<std::string> const lines = records(text.out, '\n');
  RunResult const null_ended = run_in(dir.path(), {"--files0-from=list", "-0"});
  std::vector<std::string> const null_records = records(null_ended.out, '\0');
  RunResult const json = run_in(dir.path(), {"--files0-from=list", "--format=json"});
  std::vector<std::string> const objects = records(json.out, '\n');
  ASSERT_EQ(lines.size(), std::size(rows));
  ASSERT_EQ(null_records.size(), std::size(rows));
  ASSERT_EQ(objects.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const NameRow& row = rows[i];
    SCOPED_TRACE(row.label);
    EXPECT_EQ(lines[i], row.text);
    EXPECT_EQ(null_records[i], row.null_record);

    // The JSON record: its fields as the library gives them for the file,
    // or as pnmval makes them for a file that is not there.
    pnmval_result result{};
    std::string message;
    if (row.content) {
      pnmval_check_memory(row.content->data(), row.content->size(), PNMVAL_RULES_STANDARD, &result);
      message.assign(result.message, result.message_length);
    } else {
      // Nothing read: no field, no line.
      result.error = PNMVAL_ERROR_OPEN;
      result.width = result.height = result.max_value = -1;
      result.line = -1;
      message = row.name.size() >= 4096 ? "File name too long"
                                        : "Cannot open file " + row.name + ": No such file or directory";
    }
    bool const truncated = row.name.size() >= 4096;
    std::string const system_error = row.content ? "" : truncated ? "ENAMETOOLONG" : "ENOENT";
    std::optional<json::Object> const object =
        check_json_record(objects[i], {truncated ? held : row.name, truncated, message, &result, system_error});
    if (object) {
      EXPECT_EQ(object->contains("name_base64"), row.name_base64) << objects[i];
      EXPECT_EQ(object->contains("message_base64"), row.message_base64) << objects[i];
    }
  }
  // Each record is one line, and with -0 no record holds a NUL: the
  // splits above found exactly one record a row.
}

}  // namespace
