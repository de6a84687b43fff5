// libpnmval's one check context (library/context.hpp) seen from its
// entries: every entry, with and without a checker, gives one result for
// each row of the case table; options set on a thread reach the entries
// without a checker; options of an earlier version's size; the bytes a
// descriptor's check kept, against lseek, reopen and truncation; counts
// over 2^64 and sizes over PTRDIFF_MAX.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case_table.hpp"
#include "checker_ptr.hpp"
#include "every_rules.hpp"
#include "library_c_calls.h"
#include "pnmval.h"
#include "result_fields.hpp"
#include "temp_dir.hpp"

using namespace std::literals;
using namespace case_table;

namespace {

const std::vector<pnmval_rules> all_rules = every_rules();

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// ---- Every entry, one result ------------------------------------------------

// Each row through the entries without a checker and a checker's, the
// descriptor and name entries on a file of its bytes, and fed whole: one
// result, the memory entry's.
TEST(EveryEntry, GivesTheMemoryEntrysResult) {
  TempDir const dir("context");
  Descriptor const folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  for (Case const& row : cases) {
    std::string const file = dir.write("image", row.input);
    for (pnmval_rules const rules : all_rules) {
      SCOPED_TRACE(std::string(row.name) + " " + pnmval_rules_name(rules));
      pnmval_result want;
      pnmval_check_memory(row.input.data(), row.input.size(), rules, &want);
      std::string const wanted = fields_of(want);
      checker_ptr const checker = make_checker(rules);
      ASSERT_NE(checker, nullptr);
      pnmval_result have;
      pnmval_check_path(file.c_str(), rules, &have);
      EXPECT_EQ(fields_of(have), wanted) << "pnmval_check_path";
      pnmval_check_at(folder.get(), "image", rules, &have);
      EXPECT_EQ(fields_of(have), wanted) << "pnmval_check_at";
      pnmval_checker_check_memory(checker.get(), row.input.data(), row.input.size(), &have);
      EXPECT_EQ(fields_of(have), wanted) << "pnmval_checker_check_memory";
      pnmval_checker_check_path(checker.get(), file.c_str(), &have);
      EXPECT_EQ(fields_of(have), wanted) << "pnmval_checker_check_path";
      pnmval_checker_check_at(checker.get(), folder.get(), "image", &have);
      EXPECT_EQ(fields_of(have), wanted) << "pnmval_checker_check_at";
      {
        Descriptor const fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        pnmval_check_fd(fd.get(), rules, &have);
        EXPECT_EQ(fields_of(have), wanted) << "pnmval_check_fd";
      }
      {
        Descriptor const fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        pnmval_checker_check_fd(checker.get(), fd.get(), &have);
        EXPECT_EQ(fields_of(have), wanted) << "pnmval_checker_check_fd";
      }
      std::size_t used = 0;
      if (pnmval_checker_feed(checker.get(), row.input.data(), row.input.size(), &used, &have) == PNMVAL_NEED_MORE) {
        pnmval_checker_finish(checker.get(), &have);
      }
      EXPECT_EQ(fields_of(have), wanted) << "pnmval_checker_feed";
    }
  }
}

TEST(EveryEntry, NameAtAFolderWordsTheNameAsGiven) {
  TempDir const dir("context");
  Descriptor const folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  pnmval_result result;
  EXPECT_EQ(pnmval_check_at(folder.get(), "none.pgm", PNMVAL_RULES_STANDARD, &result), PNMVAL_ERROR_OPEN);
  EXPECT_EQ(std::string(result.message, result.message_length), "Cannot open file none.pgm");
  EXPECT_EQ(result.system_error, ENOENT);
  EXPECT_EQ(pnmval_check_at(folder.get(), nullptr, PNMVAL_RULES_STANDARD, &result), PNMVAL_ERROR_ARGUMENT);
  EXPECT_EQ(std::string(result.message, result.message_length), "Bad argument: the path is null");
  EXPECT_EQ(check_at_with_rules_number(folder.get(), "none.pgm", 7, &result), PNMVAL_ERROR_ARGUMENT);
  EXPECT_EQ(std::string(result.message, result.message_length), "Bad argument: unknown rules 7");
}

// What a caller that reads files itself takes from the library: the open
// and its failure, the start of a result, a failed read's verdict.
// What a thread's checks of files read is counted for it: a small file's
// check reads it whole, a check in memory reads nothing, and another
// thread's checks count for that thread.
TEST(EveryEntry, BytesReadAreCountedForTheThread) {
  TempDir const folder("bytes-read");
  std::string const image = "P5 2 2 255\n\x01\x02\x03\x04";
  std::string const path = folder.write("small.pgm", image);
  pnmval_result result;
  std::uint64_t const before = pnmval_thread_bytes_read();
  ASSERT_EQ(pnmval_check_path(path.c_str(), PNMVAL_RULES_STANDARD, &result), PNMVAL_OK);
  EXPECT_EQ(pnmval_thread_bytes_read() - before, image.size());
  ASSERT_EQ(pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &result), PNMVAL_OK);
  EXPECT_EQ(pnmval_thread_bytes_read() - before, image.size());
  std::uint64_t other = 0;
  std::thread([&] {
    pnmval_result theirs;
    pnmval_check_path(path.c_str(), PNMVAL_RULES_STANDARD, &theirs);
    other = pnmval_thread_bytes_read();
  }).join();
  EXPECT_EQ(other, image.size());
  EXPECT_EQ(pnmval_thread_bytes_read() - before, image.size());
}

// A terminal named as a path is read, and never made the controlling
// terminal of a caller that has none: a session leader's open of a
// terminal without O_NOCTTY makes it so.
TEST(EveryEntry, ATerminalByNameStaysNoControllingTerminal) {
  int const master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string const terminal = ptsname(master);
  // Whole lines: a terminal in its canonical mode hands its reader a line
  // at a time.
  const char image[] = "P2 1 1 9\n7\n";
  ASSERT_EQ(write(master, image, sizeof image - 1), static_cast<ssize_t>(sizeof image - 1));
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session, without a controlling terminal: exit status 0 when
    // the check is valid and /dev/tty still names none.
    if (setsid() < 0) {
      _exit(2);
    }
    pnmval_result result;
    if (pnmval_check_path(terminal.c_str(), PNMVAL_RULES_STANDARD, &result) != PNMVAL_OK) {
      _exit(3);
    }
    int const tty = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    _exit(tty < 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: setsid, 3: the check, 4: the terminal became the controlling one";
}

TEST(EveryEntry, ReadersOfTheirOwnGetTheLibrarysWords) {
  TempDir const dir("context");
  Descriptor const folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  dir.write("half.pgm", "P2 2 1 9 1 ");
  pnmval_result want;
  pnmval_check_at(folder.get(), "none.pgm", PNMVAL_RULES_STANDARD, &want);
  pnmval_result result;
  int fd = 7;
  EXPECT_EQ(pnmval_open_at(folder.get(), "none.pgm", &fd, &result), PNMVAL_ERROR_OPEN);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(fields_of(result), fields_of(want));
  EXPECT_EQ(pnmval_open_at(folder.get(), "half.pgm", nullptr, &result), PNMVAL_ERROR_ARGUMENT);
  ASSERT_EQ(pnmval_open_at(folder.get(), "half.pgm", &fd, &result), PNMVAL_OK);
  Descriptor const opened(fd);
  pnmval_result started;
  std::memset(&started, 0x5a, sizeof started);
  pnmval_result_init(&started);
  EXPECT_EQ(fields_of(result), fields_of(started));
  EXPECT_EQ(fields_of(started), "valid 0 error ok system 0 format 0 size -1x-1 max -1 line -1 values 0/0 message ''");
  // A fed check whose reader's read failed: the header read so far, and
  // the library's words for the failure.
  char bytes[64];
  ssize_t const count = ::read(opened.get(), bytes, sizeof bytes);
  ASSERT_GT(count, 0);
  checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
  std::size_t used = 0;
  ASSERT_EQ(pnmval_checker_feed(checker.get(), bytes, static_cast<std::size_t>(count), &used, &result),
            PNMVAL_NEED_MORE);
  EXPECT_EQ(pnmval_checker_fail_read(checker.get(), EIO, &result), PNMVAL_ERROR_READ);
  EXPECT_EQ(fields_of(result),
            "valid 0 error cannot-read system 5 format 2 size 2x1 max 9 line -1 values 1/2 message 'Read error: " +
                std::string(std::strerror(EIO)) + "'");
  EXPECT_EQ(pnmval_checker_fail_read(nullptr, EIO, &result), PNMVAL_ERROR_ARGUMENT);
}

// The message whole, for a name longer than a result holds, and cut as
// snprintf cuts.
TEST(EveryEntry, WholeMessageNamesTheWholeName) {
  std::string const name(400, 'n');
  pnmval_result result;
  EXPECT_EQ(pnmval_check_path(name.c_str(), PNMVAL_RULES_STANDARD, &result), PNMVAL_ERROR_OPEN);
  EXPECT_EQ(result.message_length, std::size_t{PNMVAL_MESSAGE_SIZE - 1});
  std::string const whole = "Cannot open file " + name;
  std::string buffer(whole.size() + 1, 'x');
  EXPECT_EQ(pnmval_result_message(&result, name.data(), name.size(), buffer.data(), buffer.size()), whole.size());
  EXPECT_EQ(buffer, whole + '\0');
  char cut[8];
  EXPECT_EQ(pnmval_result_message(&result, name.data(), name.size(), cut, sizeof cut), whole.size());
  EXPECT_EQ(std::string(cut), "Cannot ");
  EXPECT_EQ(pnmval_result_message(&result, name.data(), name.size(), nullptr, 0), whole.size());
  // Any other message is the result's own, a NUL in it included.
  std::string const magic = "P\0"s;
  pnmval_check_memory(magic.data(), magic.size(), PNMVAL_RULES_STANDARD, &result);
  ASSERT_EQ(result.error, PNMVAL_ERROR_MAGIC_NUMBER);
  char own[PNMVAL_MESSAGE_SIZE];
  std::size_t const length = pnmval_result_message(&result, name.data(), name.size(), own, sizeof own);
  EXPECT_EQ(std::string(own, length), std::string(result.message, result.message_length));
  EXPECT_EQ(pnmval_result_message(nullptr, name.data(), name.size(), own, sizeof own), 0U);
}

// ---- The thread's options ---------------------------------------------------

TEST(ThreadOptions, ReachTheEntriesWithoutAChecker) {
  TempDir const dir("context");
  std::string const image = "P5\n101 2\n255\n" + std::string(202, '\0');
  std::string const file = dir.write("wide.pgm", image);
  Descriptor const folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string_view const over = "Width 101 over the limit 100";
  // Run on a thread of its own, so that no other test sees its options.
  std::thread([&] {
    pnmval_result result;
    EXPECT_EQ(pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &result), PNMVAL_OK);
    pnmval_checker_options options;
    pnmval_checker_options_init(&options);
    options.max_width = 100;
    ASSERT_EQ(pnmval_set_thread_options(&options), 0);
    // Every entry without a checker, as a checker with the same options.
    checker_ptr const checker = make_checker(PNMVAL_RULES_ACCEPT_ZERO, options);
    pnmval_result want;
    pnmval_checker_check_memory(checker.get(), image.data(), image.size(), &want);
    EXPECT_EQ(std::string(want.message, want.message_length), over);
    EXPECT_EQ(pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_ACCEPT_ZERO, &result), PNMVAL_ERROR_LIMIT);
    EXPECT_EQ(fields_of(result), fields_of(want)) << "memory";
    pnmval_check_path(file.c_str(), PNMVAL_RULES_ACCEPT_ZERO, &result);
    EXPECT_EQ(fields_of(result), fields_of(want)) << "path";
    pnmval_check_at(folder.get(), "wide.pgm", PNMVAL_RULES_ACCEPT_ZERO, &result);
    EXPECT_EQ(fields_of(result), fields_of(want)) << "at";
    {
      Descriptor const fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      pnmval_check_fd(fd.get(), PNMVAL_RULES_ACCEPT_ZERO, &result);
      EXPECT_EQ(fields_of(result), fields_of(want)) << "fd";
    }
    // Each call still names its rules: the options' are only checked.
    std::string const zero = "P5\n0 0\n255\n";
    EXPECT_EQ(pnmval_check_memory(zero.data(), zero.size(), PNMVAL_RULES_ACCEPT_ZERO, &result), PNMVAL_OK);
    EXPECT_EQ(pnmval_check_memory(zero.data(), zero.size(), PNMVAL_RULES_STANDARD, &result),
              PNMVAL_ERROR_INVALID_FIELD);
    // Another thread keeps the defaults.
    std::thread([&] {
      pnmval_result other;
      EXPECT_EQ(pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &other), PNMVAL_OK);
    }).join();
    // Refused options leave the thread's as they were; none gives the
    // defaults again.
    pnmval_checker_options bad = options;
    bad.max_width = 1000;
    bad.size = 8;
    EXPECT_EQ(pnmval_set_thread_options(&bad), EINVAL);
    EXPECT_EQ(pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &result), PNMVAL_ERROR_LIMIT);
    ASSERT_EQ(pnmval_set_thread_options(nullptr), 0);
    EXPECT_EQ(pnmval_check_memory(image.data(), image.size(), PNMVAL_RULES_STANDARD, &result), PNMVAL_OK);
  }).join();
}

// ---- Options of every version's size ----------------------------------------

// Version 1.2's options, as a caller built with that header lays them out.
struct options_1_2 {
  std::size_t size;
  pnmval_rules rules;
  unsigned flags;
  std::uint64_t max_width;
  std::uint64_t max_height;
  std::uint64_t max_values;
  std::uint64_t max_raster_bytes;
};

TEST(OptionsSize, EarlierVersionsStructsKeepWorking) {
  options_1_2 old{};
  old.size = sizeof old;
  old.rules = PNMVAL_RULES_STANDARD;
  old.max_width = 100;
  checker_ptr const checker(pnmval_checker_new(reinterpret_cast<const pnmval_checker_options*>(&old)));
  ASSERT_NE(checker, nullptr) << "errno " << errno;
  std::string const image = "P5\n101 2\n255\n" + std::string(202, '\0');
  pnmval_result result;
  pnmval_checker_check_memory(checker.get(), image.data(), image.size(), &result);
  EXPECT_EQ(std::string(result.message, result.message_length), "Width 101 over the limit 100");
  EXPECT_EQ(pnmval_set_thread_options(reinterpret_cast<const pnmval_checker_options*>(&old)), 0);
  EXPECT_EQ(pnmval_set_thread_options(nullptr), 0);
}

TEST(OptionsSize, ALaterVersionsStructIsTakenWhenItsTailIsZero) {
  struct {
    pnmval_checker_options known;
    std::uint64_t later[2];
  } later{};
  pnmval_checker_options_init(&later.known);
  later.known.size = sizeof later;
  later.known.max_height = 1;
  checker_ptr const checker(pnmval_checker_new(&later.known));
  ASSERT_NE(checker, nullptr) << "errno " << errno;
  std::string const image = "P5\n1 2\n255\n\0\0"s;
  pnmval_result result;
  EXPECT_EQ(pnmval_checker_check_memory(checker.get(), image.data(), image.size(), &result), PNMVAL_ERROR_LIMIT);
  // A field this library does not know, set: refused, not ignored.
  later.later[1] = 1;
  errno = 0;
  EXPECT_EQ(pnmval_checker_new(&later.known), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(pnmval_set_thread_options(&later.known), EINVAL);
  // Smaller than the first version's: refused.
  options_1_2 small{};
  small.size = sizeof small - 1;
  EXPECT_EQ(pnmval_checker_new(reinterpret_cast<const pnmval_checker_options*>(&small)), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// ---- Kept bytes and where the descriptor stands -----------------------------

std::string const first_image = "P5 2 1 255\n\x01\x02"s;
std::string const second_image = "P5 1 2 255\n\x03\x04"s;
std::string const two_images = first_image + second_image + "trailing junk";

std::string verdict_of(const std::string& bytes) {
  pnmval_result result;
  pnmval_check_memory(bytes.data(), bytes.size(), PNMVAL_RULES_STANDARD, &result);
  return fields_of(result);
}

std::string check_on(pnmval_checker* checker, int fd) {
  pnmval_result result;
  pnmval_checker_check_fd(checker, fd, &result);
  return fields_of(result);
}

TEST(KeptBytes, FollowTheDescriptorOfAFile) {
  TempDir const dir("context");
  std::string const file = dir.write("two.pgm", two_images);
  checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
  std::string const junk = verdict_of("trailing junk");
  {
    Descriptor const fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(check_on(checker.get(), fd.get()), verdict_of(first_image));
    EXPECT_EQ(check_on(checker.get(), fd.get()), verdict_of(second_image));
  }
  // Reopened, the same number: from the file's start.
  {
    Descriptor const fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(check_on(checker.get(), fd.get()), verdict_of(first_image));
    // Sought back to the start, and to the second image.
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(check_on(checker.get(), fd.get()), verdict_of(first_image));
    ASSERT_EQ(::lseek(fd.get(), static_cast<off_t>(first_image.size()), SEEK_SET),
              static_cast<off_t>(first_image.size()));
    EXPECT_EQ(check_on(checker.get(), fd.get()), verdict_of(second_image));
    EXPECT_EQ(check_on(checker.get(), fd.get()), junk);
  }
  // Truncated between checks: the bytes at the descriptor's position,
  // none, decide.
  {
    int const writable = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    Descriptor const fd(writable);
    EXPECT_EQ(check_on(checker.get(), fd.get()), verdict_of(first_image));
    pnmval_result plain;
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(first_image.size())), 0);
    off_t const position = ::lseek(fd.get(), 0, SEEK_CUR);
    EXPECT_EQ(check_on(checker.get(), fd.get()), verdict_of(""));
    ASSERT_EQ(::lseek(fd.get(), position, SEEK_SET), position);
    pnmval_check_fd(fd.get(), PNMVAL_RULES_STANDARD, &plain);
    EXPECT_EQ(fields_of(plain), verdict_of(""));
  }
}

TEST(KeptBytes, FollowThePipe) {
  checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
  int first[2];
  ASSERT_EQ(::pipe(first), 0);
  ASSERT_EQ(::write(first[1], two_images.data(), two_images.size()), static_cast<ssize_t>(two_images.size()));
  ::close(first[1]);
  Descriptor const reader(first[0]);
  EXPECT_EQ(check_on(checker.get(), reader.get()), verdict_of(first_image));
  // Another pipe in the same descriptor's place: its own bytes decide.
  int second[2];
  ASSERT_EQ(::pipe(second), 0);
  std::string const other = "P2 1 1 9 7\n";
  ASSERT_EQ(::write(second[1], other.data(), other.size()), static_cast<ssize_t>(other.size()));
  ::close(second[1]);
  ASSERT_EQ(::dup2(second[0], reader.get()), reader.get());
  ::close(second[0]);
  EXPECT_EQ(check_on(checker.get(), reader.get()), verdict_of(other));
  EXPECT_EQ(check_on(checker.get(), reader.get()), verdict_of(""));
}

TEST(KeptBytes, AFedCheckDropsThem) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], two_images.data(), two_images.size()), static_cast<ssize_t>(two_images.size()));
  ::close(ends[1]);
  Descriptor const reader(ends[0]);
  checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
  EXPECT_EQ(check_on(checker.get(), reader.get()), verdict_of(first_image));
  // The fed check reads a two-byte sample split over pieces into the block.
  std::string const wide = "P5 1 1 65535\n\x12\x34"s;
  std::size_t used = 0;
  pnmval_result fed;
  ASSERT_EQ(pnmval_checker_feed(checker.get(), wide.data(), wide.size() - 1, &used, &fed), PNMVAL_NEED_MORE);
  ASSERT_EQ(pnmval_checker_feed(checker.get(), wide.data() + wide.size() - 1, 1, &used, &fed), PNMVAL_DECIDED);
  EXPECT_EQ(fed.error, PNMVAL_OK);
  // What the pipe still holds: the second image was read into the block
  // and is gone with it.
  EXPECT_EQ(check_on(checker.get(), reader.get()), verdict_of(""));
}

// ---- Counts and sizes that cannot wrap --------------------------------------

TEST(Wide, RasterBytesOver2To64AreCountedExactly) {
  std::string const header = "P6 2147483647 2147483647 65535\n";
  struct {
    std::uint64_t pnmval_checker_options::*limit;
    std::uint64_t value;
    std::string_view message;
  } const rows[] = {
      {&pnmval_checker_options::max_raster_bytes, 10000000000000000000U,
       "Raster bytes 27670116084794523654 over the limit 10000000000000000000"},
      {&pnmval_checker_options::max_raster_bytes, 1000000000000000000U,
       "Raster bytes 27670116084794523654 over the limit 1000000000000000000"},
      {&pnmval_checker_options::max_values, 13835058042397261826U,
       "Values 13835058042397261827 over the limit 13835058042397261826"},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.message);
    pnmval_checker_options options;
    pnmval_checker_options_init(&options);
    options.*row.limit = row.value;
    checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD, options);
    pnmval_result result;
    EXPECT_EQ(pnmval_checker_check_memory(checker.get(), header.data(), header.size(), &result), PNMVAL_ERROR_LIMIT);
    EXPECT_EQ(std::string(result.message, result.message_length), row.message);
    EXPECT_EQ(result.values_expected, 13835058042397261827U);
  }
}

TEST(Wide, SizesOverPtrdiffMaxAreBadArguments) {
  char const byte = 'P';
  std::size_t const sizes[] = {SIZE_MAX, static_cast<std::size_t>(PTRDIFF_MAX) + 1};
  checker_ptr const checker = make_checker(PNMVAL_RULES_STANDARD);
  for (std::size_t const size : sizes) {
    SCOPED_TRACE(size);
    std::string const message = "Bad argument: size " + std::to_string(size) + " over PTRDIFF_MAX";
    pnmval_result result;
    EXPECT_EQ(pnmval_check_memory(&byte, size, PNMVAL_RULES_STANDARD, &result), PNMVAL_ERROR_ARGUMENT);
    EXPECT_EQ(std::string(result.message, result.message_length), message);
    EXPECT_EQ(pnmval_checker_check_memory(checker.get(), &byte, size, &result), PNMVAL_ERROR_ARGUMENT);
    EXPECT_EQ(std::string(result.message, result.message_length), message);
    std::size_t used = 7;
    EXPECT_EQ(pnmval_checker_feed(checker.get(), &byte, size, &used, &result), PNMVAL_DECIDED);
    EXPECT_EQ(result.error, PNMVAL_ERROR_ARGUMENT);
    EXPECT_EQ(std::string(result.message, result.message_length), message);
  }
  // A check in progress is left as it was.
  std::string const image = "P2 1 1 9 7\n";
  std::size_t used = 0;
  pnmval_result result;
  ASSERT_EQ(pnmval_checker_feed(checker.get(), image.data(), 5, &used, &result), PNMVAL_NEED_MORE);
  EXPECT_EQ(pnmval_checker_feed(checker.get(), &byte, SIZE_MAX, &used, &result), PNMVAL_DECIDED);
  ASSERT_EQ(pnmval_checker_feed(checker.get(), image.data() + 5, image.size() - 5, &used, &result), PNMVAL_DECIDED);
  EXPECT_EQ(result.error, PNMVAL_OK);
}

}  // namespace
