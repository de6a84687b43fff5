#include "batch/workers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pnmval.h"

namespace batch {

namespace {

// A check that the magic number or the first line ended: the file may be
// another format's, which its first bytes tell.
bool refused_at_start(const pnmval_result& result) {
  return result.valid == 0 && result.format == 0 &&
         (result.error == PNMVAL_ERROR_MAGIC_NUMBER || result.error == PNMVAL_ERROR_LINE_TOO_LONG ||
          result.error == PNMVAL_ERROR_FIELD_MISSING);
}

// What a regular file refused at its start looks like, from its first bytes
// read again by name (only for these records: most files are valid). None
// for anything else, or when it cannot be read again.
const char* signature_of_file(const engine::Slot& slot) {
  if (!refused_at_start(slot.result) || slot.name_truncated) {
    return nullptr;
  }
  int const descriptor = ::open(slot.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    return nullptr;
  }
  const char* name = nullptr;
  struct stat status {};
  unsigned char head[PNMVAL_SIGNATURE_SIZE];
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    ssize_t const got = ::pread(descriptor, head, sizeof head, 0);
    if (got > 0) {
      name = pnmval_signature_name(head, static_cast<std::size_t>(got));
    }
  }
  ::close(descriptor);
  return name;
}

pnmval_result report_result(pnmval_error error, int system_error, std::string_view message) {
  pnmval_result result;
  pnmval_result_init(&result);
  result.error = error;
  result.system_error = system_error;
  std::size_t const length = message.size() < sizeof result.message ? message.size() : sizeof result.message - 1;
  std::memcpy(result.message, message.data(), length);
  result.message[length] = '\0';
  result.message_length = length;
  return result;
}

void set_message(pnmval_result& result, std::string_view message) {
  std::memcpy(result.message, message.data(), message.size());
  result.message[message.size()] = '\0';
  result.message_length = message.size();
}

// What a thread keeps for --all-images, made at its first such file: a
// checker, fed the file's bytes as they are read, and the block they are
// read into.
class ImageStream {
 public:
  ImageStream() = default;
  ImageStream(const ImageStream&) = delete;
  ImageStream& operator=(const ImageStream&) = delete;
  ~ImageStream() {
    pnmval_checker_free(checker_);
    std::free(block_);
  }
  // False, with errno set, when the checker or the block cannot be made.
  bool ready(pnmval_rules rules) {
    if (checker_ == nullptr) {
      pnmval_checker_options options;
      pnmval_checker_options_init(&options);
      options.rules = rules;
      checker_ = pnmval_checker_new(&options);
    }
    if (block_ == nullptr) {
      block_ = static_cast<unsigned char*>(std::malloc(block_size));
    }
    if (block_ == nullptr) {
      errno = ENOMEM;
    }
    return checker_ != nullptr && block_ != nullptr;
  }
  pnmval_checker* checker() const { return checker_; }
  unsigned char* block() const { return block_; }
  static constexpr std::size_t block_size = std::size_t{128} * 1024;

 private:
  pnmval_checker* checker_ = nullptr;
  unsigned char* block_ = nullptr;
};

thread_local ImageStream image_stream;

// The workers read standard input and write the records: their tables keep
// descriptors 0, 1 and 2, and none that pnmval was given beside them.
constexpr unsigned standard_streams = 3;

engine::ReadWay read_way() {
  engine::ReadWay way = engine::ReadWay::plain;
  char why[512];
  if (!engine::choose_read_way(&way, why, sizeof why)) {
    fatal(why);
  }
  return way;
}

}  // namespace

Batch::Batch(const Options& options, unsigned threads, Output& output, Progress& progress)
    : options_(options),
      output_(output),
      progress_(progress),
      flush_each_write_(isatty(STDOUT_FILENO) == 1),
      client_{this, check, checked, write},
      engine_(engine::Settings{threads, true, options.rules, read_way(), standard_streams, &client_}) {
  if (!engine_.ready()) {
    fatal("out of memory");
  }
}

Batch::~Batch() {
  if (!finished_) {
    finish();
  }
  pnmval_checker_free(standard_input_checker_);
}

// ---- The main thread's side

void Batch::add_path(std::string_view name, bool stable) {
  Slot& slot = *engine_.next_slot(stable ? std::string_view() : name, !stable, true);
  if (stable) {
    slot.name = name.data();
    slot.name_length = static_cast<std::uint32_t>(name.size());
  }
  slot.job = options_.all_images ? engine::Job::client : engine::Job::path;
  engine_.added();
}

void Batch::add_standard_input() {
  Slot& slot = *engine_.next_slot({}, false, true);
  slot.name = "-";
  slot.name_length = 1;
  slot.job = engine::Job::client;
  slot.turn = ++standard_input_count_;
  engine_.added();
}

void Batch::add_report(std::string_view name, bool name_truncated, pnmval_error error, int system_error,
                       std::string_view message) {
  Slot& slot = *engine_.next_slot(name, true, true);
  slot.job = engine::Job::report;
  slot.name_truncated = name_truncated;
  slot.result = report_result(error, system_error, message);
  engine_.added();
}

void Batch::wait_for_names() { engine_.wait_for_names(); }

void Batch::finish() {
  finished_ = true;
  engine_.finish();
}

// ---- The checking threads' side

void Batch::check(void* batch, Slot& slot) { static_cast<Batch*>(batch)->check_client_job(slot); }

void Batch::checked(void* batch, Slot& slot) { static_cast<Batch*>(batch)->word(slot); }

void Batch::write(void* batch, engine::Engine& engine, std::uint64_t from, std::uint64_t to) {
  static_cast<Batch*>(batch)->write_records(engine, from, to);
}

// Standard input's slots carry their turn counted from 1; a file's, with
// --all-images, 0.
void Batch::check_client_job(Slot& slot) {
  if (slot.turn == 0) {
    check_all_images(slot);
    return;
  }
  std::uint32_t const turn = slot.turn - 1;
  standard_input_done_.wait_until([&] { return standard_input_turn_.load() == turn; });
  if (options_.all_images) {
    check_all_images(slot, STDIN_FILENO);
  } else {
    check_standard_input(slot);
    word(slot);  // with --all-images, each image's result is worded as it is written
  }
  standard_input_turn_.fetch_add(1);
  standard_input_done_.notify_all();
}

void Batch::check_standard_input(Slot& slot) {
  if (!standard_input_checker_tried_) {
    standard_input_checker_tried_ = true;
    pnmval_checker_options checker_options;
    pnmval_checker_options_init(&checker_options);
    checker_options.rules = options_.rules;
    standard_input_checker_ = pnmval_checker_new(&checker_options);
  }
  if (standard_input_checker_ != nullptr) {
    pnmval_checker_check_fd(standard_input_checker_, STDIN_FILENO, &slot.result);
  } else {
    pnmval_check_fd(STDIN_FILENO, options_.rules, &slot.result);
  }
}

void Batch::check_all_images(Slot& slot) {
  // Opened, or its failure worded, as the library's path entry does.
  int descriptor = -1;
  if (pnmval_open_at(AT_FDCWD, slot.name, &descriptor, &slot.result) != PNMVAL_OK) {
    word(slot);  // written as a verdict made without a check: image 0's
    return;
  }
  check_all_images(slot, descriptor);
  ::close(descriptor);
}

// The file's images follow each other with nothing between them: after a
// valid image, the next byte is the first of the next image, and the file
// ends its images only where it ends right after a raster. Bytes after the
// last image that are not an image (a line feed, say) are a failed image of
// their own. A failure ends the file: what follows it cannot be placed.
void Batch::check_all_images(Slot& slot, int fd) {
  auto* const records = new std::string;
  slot.records = records;
  Output out(*records);
  std::int64_t image = 0;
  pnmval_result& result = slot.result;
  // The file's first bytes, for what image 0 looks like when it is refused
  // at its start.
  unsigned char head[PNMVAL_SIGNATURE_SIZE];
  std::size_t head_size = 0;
  auto const record = [&] {
    word(slot);
    if (!result.valid || !options_.quiet) {
      Verdict verdict{std::string_view(slot.name, slot.name_length), false, slot.message_quotes_name, &result, image};
      if (image == 0 && refused_at_start(result)) {
        verdict.signature = pnmval_signature_name(head, head_size);
      }
      write_record(out, verdict, options_.format, options_.null_ends);
    }
  };
  if (!image_stream.ready(options_.rules)) {
    int const system_error = errno;
    result = report_result(PNMVAL_ERROR_NO_MEMORY, system_error, "Out of memory");
    record();
    out.flush();
    return;
  }
  pnmval_checker* const checker = image_stream.checker();
  unsigned char* const block = image_stream.block();
  pnmval_checker_reset(checker);
  bool fed = false;  // bytes of the image in progress have been fed
  for (;;) {
    ssize_t const count = ::read(fd, block, ImageStream::block_size);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      // "Read error: REASON", worded by the library, with the fields of
      // the header that the check had read before the read failed.
      pnmval_checker_fail_read(checker, errno, &result);
      record();
      break;
    }
    if (count == 0) {
      if (image == 0 || fed) {
        pnmval_checker_finish(checker, &result);  // the end decides the image in progress
        record();
      }
      break;
    }
    auto const size = static_cast<std::size_t>(count);
    if (head_size < sizeof head) {
      std::size_t const more = std::min(size, sizeof head - head_size);
      std::memcpy(head + head_size, block, more);
      head_size += more;
    }
    bool failed = false;
    for (std::size_t at = 0; at < size;) {
      std::size_t used = 0;
      if (pnmval_checker_feed(checker, block + at, size - at, &used, &result) == PNMVAL_NEED_MORE) {
        fed = true;
        break;
      }
      record();
      if (!result.valid) {
        failed = true;
        break;
      }
      at += used;
      ++image;
      fed = false;
    }
    if (failed) {
      break;
    }
  }
  pnmval_checker_reset(checker);
  out.flush();
}

void Batch::word(Slot& slot) {
  pnmval_result& result = slot.result;
  if (result.error == PNMVAL_ERROR_OPEN) {
    // Written with the whole name, which the library's message may cut.
    slot.message_quotes_name = true;
  } else if (result.error == PNMVAL_ERROR_READ && result.system_error == EISDIR) {
    set_message(result, "Is a directory");
  }
}

void Batch::write_records(engine::Engine& engine, std::uint64_t from, std::uint64_t to) {
  std::uint64_t invalid = 0;
  {
    Progress::Pause pause(progress_, output_);
    for (std::uint64_t index = from; index < to; ++index) {
      Slot& slot = engine.slot(index);
      bool const valid = slot.result.valid != 0;
      invalid += valid ? 0U : 1U;
      if (slot.records != nullptr) {
        auto* const records = static_cast<std::string*>(slot.records);
        if (!records->empty()) {
          pause.begin();
          output_.append(*records);
        }
        delete records;
        slot.records = nullptr;
      } else if (!valid || !options_.quiet) {
        pause.begin();
        // With --all-images, a verdict made without a check is image 0's.
        Verdict verdict{std::string_view(slot.name, slot.name_length), slot.name_truncated, slot.message_quotes_name,
                        &slot.result, options_.all_images ? 0 : -1};
        // Standard input (a turn of its own) cannot be read again.
        if (options_.format == Format::json && slot.turn == 0) {
          verdict.signature = signature_of_file(slot);
        }
        write_record(output_, verdict, options_.format, options_.null_ends);
      }
    }
    if (flush_each_write_ && !pause.held()) {
      output_.flush();  // else the pause flushes, once the line is drawn again
    }
  }
  invalid_ += invalid;
  progress_.count(to - from, invalid);
}

}  // namespace batch
