#include "scanner/input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One read(2), again when a signal cut it short. The count read; 0 at the end
// of the input, which a failed read also ends.
std::size_t read_once(input_bytes* stream, unsigned char* into, std::size_t size) {
  if (stream->at_end) {
    return 0;
  }
  for (;;) {
    ssize_t const got = ::read(stream->descriptor, into, size);
    if (got > 0) {
      return static_cast<std::size_t>(got);
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      stream->read_error = errno;
    }
    stream->at_end = true;
    return 0;
  }
}

// The bytes at hand moved to the start of the block's data.
void keep_at_start(input_bytes* stream) {
  unsigned char* const data = stream->block + input_lookback;
  auto const kept = static_cast<std::size_t>(stream->end - stream->next);
  if (stream->next != data && kept != 0) {
    std::memmove(data, stream->next, kept);
  }
  stream->next = data;
  stream->end = data + kept;
}

}  // namespace

input_stream memory_input(const void* data, std::size_t size) {
  input_stream stream;
  stream.next = static_cast<const unsigned char*>(data);
  stream.end = stream.next + size;
  stream.first = stream.next;
  stream.at_end = true;
  return stream;
}

input_stream descriptor_input(int descriptor, unsigned char* block) {
  input_stream stream;
  stream.descriptor = descriptor;
  stream.block = block;
  stream.first = block;
  stream.next = block + input_lookback;
  stream.end = stream.next;
  return stream;
}

int read_more_and_take(input_bytes* stream) {
  if (stream->descriptor < 0) {
    stream->ran_out = true;
    return EOF;
  }
  unsigned char* const data = stream->block + input_lookback;
  std::size_t const got = read_once(stream, data, input_capacity);
  if (got == 0) {
    stream->ran_out = true;
    return EOF;
  }
  stream->next = data + 1;
  stream->end = data + got;
  return data[0];
}

std::size_t read_bytes(input_bytes* stream, std::size_t want, const unsigned char** bytes) {
  auto have = static_cast<std::size_t>(stream->end - stream->next);
  if (have < want && stream->descriptor >= 0) {
    keep_at_start(stream);
    // No read asks for more than the raster still holds.
    while (have < want) {
      std::size_t const got = read_once(stream, stream->block + input_lookback + have, want - have);
      if (got == 0) {
        break;
      }
      have += got;
    }
    stream->end = stream->next + have;
  }
  std::size_t const taken = have < want ? have : want;
  *bytes = stream->next;
  stream->next += taken;
  return taken;
}

bool read_more(input_bytes* stream) {
  if (stream->descriptor < 0) {
    return false;
  }
  keep_at_start(stream);
  auto const kept = static_cast<std::size_t>(stream->end - stream->next);
  std::size_t const got = read_once(stream, stream->block + input_lookback + kept, input_capacity - kept);
  stream->end += got;
  return got != 0;
}

bool input_may_read_ahead(const input_bytes* stream) {
  if (stream->descriptor < 0) {
    return true;
  }
  struct stat status {};
  return fstat(stream->descriptor, &status) == 0 && S_ISREG(status.st_mode);
}
