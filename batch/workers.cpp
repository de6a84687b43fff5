#include "batch/workers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/messages.hpp"

namespace batch {

namespace {

// The most slots a worker claims at once: as many files as its reader takes
// at once.
constexpr std::uint64_t max_claim = Reader::most_at_once;
// Names are published this many at a time, so that the workers are not
// woken for each.
constexpr std::uint64_t publish_every = 32;

pnmval_result report_result(pnmval_error error, int system_error, std::string_view message) {
  pnmval_result result{};
  result.valid = 0;
  result.error = error;
  result.system_error = system_error;
  result.width = -1;
  result.height = -1;
  result.max_value = -1;
  result.line = -1;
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

// "Read error: REASON", as the library words it, with the fields of the
// header that the check had read before the read failed.
void fail_read(pnmval_checker* checker, int system_error, pnmval_result& result) {
  pnmval_checker_finish(checker, &result);
  result.valid = 0;
  result.error = PNMVAL_ERROR_READ;
  result.system_error = system_error;
  result.line = -1;
  const char* const reason = strerrordesc_np(system_error);
  char message[PNMVAL_MESSAGE_SIZE];
  int const length = reason != nullptr ? std::snprintf(message, sizeof message, "Read error: %s", reason)
                                       : std::snprintf(message, sizeof message, "Read error: error %d", system_error);
  std::size_t const shown = length < 0 ? 0 : static_cast<std::size_t>(length);
  set_message(result, std::string_view(message, shown < sizeof message ? shown : sizeof message - 1));
}

}  // namespace

Batch::Batch(const Options& options, unsigned threads, Output& output, Progress& progress)
    : options_(options),
      threads_(threads),
      output_(output),
      progress_(progress),
      slots_(static_cast<Slot*>(std::calloc(window, sizeof(Slot)))),
      // malloc, not new: the nothrow new throws and catches inside, and
      // that too needs memory.
      arena_(static_cast<char*>(std::malloc(arena_size))),
      read_way_(choose_read_way()),
      main_reader_(read_way_, false),
      flush_each_write_(isatty(STDOUT_FILENO) == 1) {
  if (!slots_ || !arena_) {
    fatal("out of memory");
  }
  // The main thread is the last of the `threads` that check.
  workers_.reserve(threads_ - 1);
  for (unsigned i = 1; i < threads_; ++i) {
    workers_.emplace_back([this] { work(); });
  }
}

Batch::~Batch() {
  if (!finished_) {
    finish();
  }
  pnmval_checker_free(standard_input_checker_);
  for (std::size_t i = 0; i < window; ++i) {
    delete slots_[i].records;  // none but in a run ended early
  }
}

// ---- The main thread's side

Batch::Slot& Batch::next_slot(std::string_view copy, bool copied) {
  std::uint64_t const index = added_;
  // A copied name and its NUL lie in one piece: one that would run past
  // the arena's end starts at its beginning, and the bytes skipped count
  // as used until this slot is written.
  std::size_t const bytes = copy.size() + 1;
  std::size_t skip = 0;
  if (copied) {
    std::size_t const at = arena_head_ % arena_size;
    skip = at + bytes > arena_size ? arena_size - at : 0;
  }
  std::uint64_t const arena_end = copied ? arena_head_ + skip + bytes : arena_head_;
  // The counters as last seen: asked again only when they say there is no
  // room, so that the main thread does not pull the writer's cache line
  // for every name.
  while (index - seen_written_ >= window || arena_end - seen_arena_freed_ > arena_size) {
    // The writer frees the arena's bytes before it stores written_: once a
    // slot is seen written, its bytes are seen free.
    std::uint64_t const written = seen_written_ = written_.load();
    seen_arena_freed_ = arena_freed_.load();
    bool const slot_free = index - written < window;
    if (slot_free && arena_end - seen_arena_freed_ <= arena_size) {
      break;
    }
    // The names added so far must be checked for slots to be freed; the
    // main thread checks some itself rather than wait, and sleeps only
    // when every slot is claimed.
    publish();
    if (claim_and_check(false, main_reader_)) {
      continue;
    }
    // Asleep until half the window is free, so that it is not woken for
    // every record; or, short of arena, until one more slot is written.
    std::uint64_t const target = slot_free ? written + 1 : index + 1 - window / 2;
    wake_producer_at_.store(target);
    space_freed_.wait_until([&] { return written_.load() >= target; });
    wake_producer_at_.store(UINT64_MAX);
  }
  Slot& slot = slots_[index % window];
  slot.arena_end = arena_end;
  slot.name_truncated = false;
  slot.message_quotes_name = false;
  slot.records = nullptr;
  if (copied) {
    char* const name = arena_.get() + (arena_head_ + skip) % arena_size;
    if (!copy.empty()) {
      std::memcpy(name, copy.data(), copy.size());
    }
    name[copy.size()] = '\0';
    slot.name = name;
    slot.name_length = static_cast<std::uint32_t>(copy.size());
  }
  arena_head_ = arena_end;
  return slot;
}

void Batch::publish() {
  if (filled_.load(std::memory_order_relaxed) != added_) {
    filled_.store(added_);
    // One sleeper; it wakes the next if it leaves work behind.
    work_ready_.notify_one();
  }
}

void Batch::added() {
  ++added_;
  if (added_ - filled_.load(std::memory_order_relaxed) >= publish_every) {
    publish();
  }
}

void Batch::add_path(std::string_view name, bool stable) {
  if (stable) {
    Slot& slot = next_slot({}, false);
    slot.name = name.data();
    slot.name_length = static_cast<std::uint32_t>(name.size());
    slot.job = Job::path;
  } else {
    next_slot(name, true).job = Job::path;
  }
  added();
}

void Batch::add_standard_input() {
  Slot& slot = next_slot({}, false);
  slot.name = "-";
  slot.name_length = 1;
  slot.job = Job::standard_input;
  slot.standard_input_turn = standard_input_count_++;
  added();
}

void Batch::add_report(std::string_view name, bool name_truncated, pnmval_error error, int system_error,
                       std::string_view message) {
  Slot& slot = next_slot(name, true);
  slot.job = Job::report;
  slot.name_truncated = name_truncated;
  slot.result = report_result(error, system_error, message);
  added();
}

void Batch::wait_for_names() {
  publish();
  if (workers_.empty()) {
    // No other thread checks: what waits is checked before the wait.
    while (claim_and_check(false, main_reader_)) {
    }
  }
}

void Batch::finish() {
  finished_ = true;
  publish();
  names_ended_.store(true);
  work_ready_.notify_all();
  while (claim_and_check(false, main_reader_)) {
  }
  for (std::thread& worker : workers_) {
    worker.join();
  }
  workers_.clear();
  // Every slot is done: the last worker to finish wrote them, but a record
  // left over would be written here.
  write_done();
}

// ---- The workers' side

void Batch::work() {
  Reader reader(read_way_, true);
  while (claim_and_check(true, reader)) {
  }
}

bool Batch::claim_and_check(bool wait, Reader& reader) {
  std::uint64_t claimed = claimed_.load();
  for (;;) {
    std::uint64_t const filled = filled_.load();
    if (claimed >= filled) {
      if (names_ended_.load()) {
        claimed = claimed_.load();
        if (claimed >= filled_.load()) {
          return false;
        }
        continue;
      }
      if (!wait) {
        return false;
      }
      work_ready_.wait_until([&] {
        claimed = claimed_.load();
        return claimed < filled_.load() || names_ended_.load();
      });
      continue;
    }
    // A share of what waits, so that the threads meet at the counter less
    // often than once a file yet all have work.
    std::uint64_t const share = (filled - claimed) / (2U * threads_);
    std::uint64_t const count = share < 1 ? 1 : share > max_claim ? max_claim : share;
    if (!claimed_.compare_exchange_weak(claimed, claimed + count)) {
      continue;  // `claimed` now holds the counter's value
    }
    if (claimed + count < filled) {
      work_ready_.notify_one();  // work is left: a sleeper takes it
    }
    // These slots are this thread's alone until they are marked done. The
    // files named go to the reader together.
    PathCheck paths[max_claim];
    Slot* path_slots[max_claim];
    std::size_t path_count = 0;
    for (std::uint64_t index = claimed; index < claimed + count; ++index) {
      Slot& slot = slots_[index % window];
      if (slot.job == Job::path && !options_.all_images) {
        paths[path_count] = PathCheck{slot.name, &slot.result};
        path_slots[path_count++] = &slot;
        continue;
      }
      check(slot);
      slot.done.store(true);
    }
    reader.check(paths, path_count, options_.rules);
    for (std::size_t i = 0; i < path_count; ++i) {
      word(*path_slots[i]);
      path_slots[i]->done.store(true);
    }
    try_write();
    return true;
  }
}

void Batch::check(Slot& slot) {
  switch (slot.job) {
    case Job::path:
      if (options_.all_images) {
        check_all_images(slot);
      }
      return;  // else the reader's
    case Job::standard_input:
      standard_input_done_.wait_until([&] { return standard_input_turn_.load() == slot.standard_input_turn; });
      if (options_.all_images) {
        check_all_images(slot, STDIN_FILENO);
      } else {
        check_standard_input(slot);
      }
      standard_input_turn_.fetch_add(1);
      standard_input_done_.notify_all();
      break;
    case Job::report:
      return;
  }
  if (!options_.all_images) {
    word(slot);  // with --all-images, each image's result is worded as it is written
  }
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
  int descriptor = -1;
  do {
    descriptor = ::open(slot.name, O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    int const system_error = errno;
    char message[PNMVAL_MESSAGE_SIZE];
    int const length = std::snprintf(message, sizeof message, PNMVAL_CANNOT_OPEN_FORMAT, slot.name);
    std::size_t const shown = length < 0 ? 0 : static_cast<std::size_t>(length);
    slot.result = report_result(PNMVAL_ERROR_OPEN, system_error,
                                std::string_view(message, shown < sizeof message ? shown : sizeof message - 1));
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
  slot.records = new std::string;
  Output out(*slot.records);
  std::int64_t image = 0;
  pnmval_result& result = slot.result;
  auto const record = [&] {
    word(slot);
    if (!result.valid || !options_.quiet) {
      Verdict const verdict{std::string_view(slot.name, slot.name_length), false, slot.message_quotes_name, &result,
                            image};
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
      fail_read(checker, errno, result);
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

// Writes the records of the slots done from `written` on, unless another
// thread does. Tested again once the writer's flag is down: a slot marked
// done while it was up, whose worker gave up on the flag, is written then.
void Batch::try_write() {
  for (;;) {
    if (writer_busy_.exchange(true)) {
      return;
    }
    write_done();
    writer_busy_.store(false);
    std::uint64_t const written = written_.load();
    if (written >= filled_.load() || !slots_[written % window].done.load()) {
      return;
    }
  }
}

void Batch::write_done() {
  std::uint64_t const from = written_.load(std::memory_order_relaxed);
  std::uint64_t const filled = filled_.load();
  std::uint64_t to = from;
  std::uint64_t invalid = 0;
  std::uint64_t arena_freed = 0;
  {
    Progress::Pause pause(progress_, output_);
    for (; to < filled; ++to) {
      Slot& slot = slots_[to % window];
      if (!slot.done.load(std::memory_order_acquire)) {
        break;
      }
      bool const valid = slot.result.valid != 0;
      invalid += valid ? 0U : 1U;
      if (slot.records != nullptr) {
        if (!slot.records->empty()) {
          pause.begin();
          output_.append(*slot.records);
        }
        delete slot.records;
        slot.records = nullptr;
      } else if (!valid || !options_.quiet) {
        pause.begin();
        // With --all-images, a verdict made without a check is image 0's.
        Verdict const verdict{std::string_view(slot.name, slot.name_length), slot.name_truncated,
                              slot.message_quotes_name, &slot.result, options_.all_images ? 0 : -1};
        write_record(output_, verdict, options_.format, options_.null_ends);
      }
      slot.done.store(false, std::memory_order_relaxed);
      arena_freed = slot.arena_end;
    }
    if (to == from) {
      return;
    }
    if (flush_each_write_ && !pause.held()) {
      output_.flush();  // else the pause flushes, once the line is drawn again
    }
  }
  invalid_ += invalid;
  progress_.count(to - from, invalid);
  arena_freed_.store(arena_freed);
  written_.store(to);
  if (to >= wake_producer_at_.load()) {
    space_freed_.notify_one();
  }
}

}  // namespace batch
