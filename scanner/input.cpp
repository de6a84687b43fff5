#include "scanner/input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pnmval_internal {

namespace {

// One read(2), again when a signal cut it short (unless the stream stops
// there). The count read; 0 at the end
// of the input, which a failed read also ends.
std::size_t read_once(input_bytes* stream, unsigned char* into, std::size_t size) {
  if (stream->at_end) {
    return 0;
  }
  for (;;) {
    ssize_t const got = ::read(stream->descriptor, into, size);
    if (got > 0) {
      stream->bytes_read += static_cast<std::size_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (got < 0 && errno == EINTR && !stream->stop_on_signal) {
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

input_stream piece_input(piece_source* source, unsigned char* block) {
  input_stream stream;
  stream.pieces = source;
  stream.block = block;
  stream.exact_end = true;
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

namespace {

// The next piece, once every byte at hand is taken: the rest of a piece
// joined in the block, or the source's next one; false at the end.
bool next_piece(input_bytes* stream) {
  if (stream->rest_next != nullptr) {
    stream->next = stream->rest_next;
    stream->end = stream->rest_end;
    stream->first = stream->rest_first;
    stream->rest_next = stream->rest_end = stream->rest_first = nullptr;
    stream->mirror = stream->mirror_origin = nullptr;
    if (stream->next != stream->end) {
      return true;
    }
  }
  while (!stream->at_end) {
    if (!stream->pieces->next_piece(stream->pieces, stream)) {
      stream->at_end = true;
      return false;
    }
    if (stream->next != stream->end) {
      return true;
    }
  }
  return false;
}

// read_bytes for pieces: in place, but for a sample that two pieces hold,
// which is put together in the block.
std::size_t read_piece_bytes(input_bytes* stream, std::size_t want, std::size_t unit, const unsigned char** bytes) {
  if (stream->next == stream->end && !next_piece(stream)) {
    *bytes = stream->next;
    return 0;
  }
  auto const have = static_cast<std::size_t>(stream->end - stream->next);
  if (have >= want || have >= unit) {
    std::size_t const taken = have >= want ? want : have / unit * unit;
    *bytes = stream->next;
    stream->next += taken;
    return taken;
  }
  // Fewer bytes than a unit: each byte of it from the pieces that hold it.
  unsigned char* const joined = stream->block + input_lookback;
  std::size_t taken = 0;
  while (taken < unit) {
    if (stream->next == stream->end && !next_piece(stream)) {
      break;
    }
    joined[taken++] = *stream->next++;
  }
  *bytes = joined;
  return taken;
}

}  // namespace

int read_more_and_take(input_bytes* stream) {
  if (stream->pieces != nullptr) {
    if (!next_piece(stream)) {
      stream->ran_out = true;
      return EOF;
    }
    return *stream->next++;
  }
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

std::size_t read_bytes(input_bytes* stream, std::size_t want, std::size_t unit, const unsigned char** bytes) {
  if (stream->pieces != nullptr) {
    return read_piece_bytes(stream, want, unit, bytes);
  }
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

bool join_pieces(input_bytes* stream, std::size_t size) {
  unsigned char* const data = stream->block + input_lookback;
  auto const kept = static_cast<std::size_t>(stream->end - stream->next);
  std::memmove(data, stream->next, kept);
  stream->next = stream->end;
  // One piece's bytes copied (or the rest of the one at hand), and the rest
  // of it noted as what follows; the next piece taken first hands over that
  // rest, and forgets it (the piece itself may be gone once the source has
  // yielded). Never a second piece: the bytes of the first may decide the
  // image, and the source yields for each piece it hands over, which tells
  // the caller that none of the bytes fed so far did.
  std::size_t joined = kept;
  if (next_piece(stream)) {
    auto const have = static_cast<std::size_t>(stream->end - stream->next);
    std::size_t const taken = have < size ? have : size;
    std::memcpy(data + kept, stream->next, taken);
    joined += taken;
    stream->next += taken;
    stream->rest_next = stream->next;
    stream->rest_end = stream->end;
    stream->rest_first = stream->first;
    stream->mirror = data + kept;
    stream->mirror_origin = stream->next - taken;
  }
  stream->first = stream->block;
  stream->next = data;
  stream->end = data + joined;
  return joined > kept;
}

bool back_into_piece(input_bytes* stream, std::size_t lookback) {
  if (stream->mirror == nullptr || stream->next < stream->mirror) {
    return false;
  }
  const unsigned char* const in_piece = stream->mirror_origin + (stream->next - stream->mirror);
  if (static_cast<std::size_t>(in_piece - stream->rest_first) < lookback) {
    return false;
  }
  stream->next = in_piece;
  stream->end = stream->rest_end;
  stream->first = stream->rest_first;
  stream->rest_next = stream->rest_end = stream->rest_first = nullptr;
  stream->mirror = stream->mirror_origin = nullptr;
  return true;
}

bool input_may_read_ahead(const input_bytes* stream) {
  if (stream->descriptor < 0) {
    // A span in memory, or pieces.
    return true;
  }
  struct stat status {};
  return fstat(stream->descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace pnmval_internal
