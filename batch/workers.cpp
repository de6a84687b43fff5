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

// The format's separators: tab, line feed, carriage return and space.
bool is_separator(unsigned char byte) { return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' '; }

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
  if (options_.all_images) {
    slot.records = new FileRecords{added_, {}};
  }
  ++added_;
  engine_.added();
}

void Batch::add_standard_input() {
  Slot& slot = *engine_.next_slot({}, false, true);
  slot.name = "-";
  slot.name_length = 1;
  slot.job = engine::Job::client;
  slot.turn = ++standard_input_count_;
  if (options_.all_images) {
    slot.records = new FileRecords{added_, {}};
  }
  ++added_;
  engine_.added();
}

void Batch::add_report(std::string_view name, bool name_truncated, pnmval_error error, int system_error,
                       std::string_view message) {
  Slot& slot = *engine_.next_slot(name, true, true);
  slot.job = engine::Job::report;
  slot.name_truncated = name_truncated;
  slot.result = report_result(error, system_error, message);
  ++added_;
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
    // Written as a verdict made without a check: image 0's.
    delete static_cast<FileRecords*>(slot.records);
    slot.records = nullptr;
    word(slot);
    return;
  }
  check_all_images(slot, descriptor);
  ::close(descriptor);
}

// The file's images follow each other with nothing between them: after a
// valid image, the next byte is the first of the next image. Separators
// alone after the last image (the line feed that ends a writer's last row)
// end the file; any other bytes after it, a comment among them, are a
// failed image of their own, worded as the check words it. A failure ends
// the file: what follows it cannot be placed.
//
// Records are written as the images are decided: once the records of every
// file before this one are written, this file's go straight to the output,
// flushed before each read that may wait (a pipe, a terminal), so that an
// endless stream is reported as it goes. Until then they are held in the
// slot, at most held_limit bytes: then the check waits for its turn.
void Batch::check_all_images(Slot& slot, int fd) {
  auto& file = *static_cast<FileRecords*>(slot.records);
  // The files before this one that this thread has checked are done but
  // not yet written: written now, or this file's turn would never come.
  engine_.try_write();
  struct stat status {};
  bool const reads_may_wait = ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
  Output held(file.held);
  auto const deliver = [&](bool wait_for_turn, bool flush) {
    held.flush();
    if (records_written_.load() != file.index) {
      if (!wait_for_turn) {
        return;
      }
      engine_.try_write();
      records_written_event_.wait_until([&] { return records_written_.load() == file.index; });
    }
    if (file.held.empty()) {
      return;
    }
    Progress::Pause pause(progress_, output_);
    pause.begin();
    output_.append(file.held);
    file.held.clear();
    if (!pause.held() && (flush || flush_each_write_)) {
      output_.flush();  // else the pause flushes
    }
  };
  std::int64_t image = 0;
  pnmval_result& result = slot.result;  // the last image recorded: it says whether the file is valid
  // The file's first bytes, for what image 0 looks like when it is refused
  // at its start.
  unsigned char head[PNMVAL_SIGNATURE_SIZE];
  std::size_t head_size = 0;
  auto const record = [&](const pnmval_result& decided) {
    result = decided;
    word(slot);
    if (!result.valid || !options_.quiet) {
      Verdict verdict{std::string_view(slot.name, slot.name_length), false, slot.message_quotes_name, &result, image};
      if (image == 0 && refused_at_start(result)) {
        verdict.signature = pnmval_signature_name(head, head_size);
      }
      write_record(held, verdict, options_.format, options_.null_ends);
    }
  };
  if (!image_stream.ready(options_.rules)) {
    int const system_error = errno;
    record(report_result(PNMVAL_ERROR_NO_MEMORY, system_error, "Out of memory"));
    deliver(false, false);
    return;
  }
  pnmval_checker* const checker = image_stream.checker();
  unsigned char* const block = image_stream.block();
  pnmval_checker_reset(checker);
  pnmval_result fed;
  pnmval_result_init(&fed);
  bool started = false;         // bytes of the image in progress have been fed
  bool separators_only = true;  // ... and all of them are separators (after image 0)
  bool held_failure = false;    // the check of those separators failed (a line too long, say): `fed` holds it
  for (bool ended = false; !ended;) {
    deliver(file.held.size() >= held_limit, reads_may_wait);
    ssize_t const count = ::read(fd, block, ImageStream::block_size);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      // "Read error: REASON", worded by the library, with the fields of
      // the header that the check had read before the read failed.
      pnmval_checker_fail_read(checker, errno, &fed);
      record(fed);
      break;
    }
    if (count == 0) {
      // The end decides the image in progress, unless all it holds are
      // separators after the last image.
      if (image == 0 || (started && !separators_only)) {
        pnmval_checker_finish(checker, &fed);
        record(fed);
      }
      break;
    }
    auto const size = static_cast<std::size_t>(count);
    engine_.count_bytes_read(size);
    if (head_size < sizeof head) {
      std::size_t const more = std::min(size, sizeof head - head_size);
      std::memcpy(head + head_size, block, more);
      head_size += more;
    }
    for (std::size_t at = 0; at < size;) {
      if (held_failure) {
        // Not fed: what decides is whether anything but separators follows.
        while (at < size && is_separator(block[at])) {
          ++at;
        }
        if (at < size) {
          record(fed);
          ended = true;
        }
        break;
      }
      std::size_t used = 0;
      bool const decided = pnmval_checker_feed(checker, block + at, size - at, &used, &fed) != PNMVAL_NEED_MORE;
      if (!decided) {
        used = size - at;  // every byte of a piece that does not decide is used
      }
      if (image > 0 && separators_only) {
        for (std::size_t i = at; i < at + used && separators_only; ++i) {
          separators_only = is_separator(block[i]);
        }
      }
      started = true;
      if (!decided) {
        break;
      }
      if (!fed.valid && image > 0 && separators_only) {
        held_failure = true;
        at += used;
        continue;
      }
      record(fed);
      if (!fed.valid) {
        ended = true;
        break;
      }
      at += used;
      ++image;
      started = false;
      separators_only = true;
    }
  }
  pnmval_checker_reset(checker);
  deliver(false, reads_may_wait);
}

void Batch::word(Slot& slot) {
  pnmval_result& result = slot.result;
  if (result.error == PNMVAL_ERROR_OPEN) {
    // Written with the whole name, which the library's message may cut.
    slot.message_quotes_name = true;
  } else if (result.error == PNMVAL_ERROR_READ && result.system_error == EISDIR) {
    pnmval_result folder;
    pnmval_folder_failure(PNMVAL_ERROR_READ, EISDIR, &folder);
    set_message(result, std::string_view(folder.message, folder.message_length));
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
        auto* const file = static_cast<FileRecords*>(slot.records);
        if (!file->held.empty()) {
          pause.begin();
          output_.append(file->held);
        }
        delete file;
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
  progress_.count(to - from, invalid, engine.bytes_read());
  // The file after these may write its records itself from now on.
  records_written_.store(to);
  records_written_event_.notify_all();
}

}  // namespace batch
