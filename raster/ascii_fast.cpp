// The fast path's block loop: the kernel in use over the bytes of the
// stream, as many blocks as it accepts whole.
//
// Only a span in memory or a regular file takes the fast path: a block read
// on a pipe, a FIFO or a terminal would wait for bytes the raster may not
// need (a writer that keeps a pipe open after the raster must not hold the
// check up).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "builds/build_properties.hpp"
#include "core/decode_output.hpp"
#include "kernels/kernel.hpp"
#include "raster/raster_parts.hpp"

PNMVAL_CHECKER_BEGIN

namespace {

static_assert(input_lookback >= ascii_kernel_lookback);
// Fewer bytes at hand than this, and a block is read first (keeping them):
// few enough that keeping them costs little, where the token path hands
// over after a few values.
constexpr std::ptrdiff_t refill_below = 256;
// More than the values of one chunk (64 for P1).
constexpr std::uint64_t exact_end_reserve = 128;
// Bytes of the next piece joined to the end of a piece: a few chunks.
constexpr std::size_t pieces_joined = 256;
// The bytes at hand at a piece's end: less than a chunk, and the token in
// progress (its digits on one line). Judged in a copy of whole chunks at the
// block's end, past the bytes that join_pieces puts at its start.
constexpr std::size_t judged_most = 3 * 64;
static_assert(64 + line_limit < judged_most);
static_assert(pieces_joined + 64 + line_limit + judged_most + ascii_kernel_lookback < input_capacity);

// Whether the token path would read every byte at hand, at the end of a
// piece, and decide nothing: the kernel accepts them all, in a copy where a
// line feed ends the token in progress and more fill its last chunk. A
// verdict of the token path in these bytes is a byte it does not accept, a
// line over the limit, or a token it judges, whole, bad; each is one the
// kernel does not accept (the line feed only makes its line one byte
// longer, as the separator after the token makes it). The token in progress
// is judged again, whole, once the next piece ends it. The image may not
// end in these bytes (the caller sees to that).
bool undecided_at_hand(const input_stream* stream, const ascii_scan& settings,
                       void (*scan_ascii_block)(const unsigned char*, std::size_t, ascii_scan&)) {
  auto const kept = static_cast<std::size_t>(stream->end - stream->next);
  if (kept == 0) {
    return true;
  }
  if (kept >= judged_most) {
    return false;
  }
  unsigned char* const copy = stream->block + input_block_size - judged_most;
  std::size_t const padded = (kept / 64 + 1) * 64;
  // The kernel's look back too, so that it reads no byte that was never
  // written.
  std::memset(copy - ascii_kernel_lookback, '\n', ascii_kernel_lookback);
  std::memcpy(copy, stream->next, kept);
  std::memset(copy + kept, '\n', padded - kept);
  ascii_scan scan = settings;
  scan.column = stream->character_count_in_line;
  scan.wanted = UINT64_MAX;
  scan_ascii_block(copy, padded, scan);
  return scan.whole;
}

}  // namespace

std::uint64_t accept_ascii_blocks(input_stream* stream, int format, int max_value, std::uint64_t wanted,
                                  fast_path_stop* stop) {
  *stop = fast_path_stop::declined;
  // The kernel may read a few bytes before the first chunk; a span in memory
  // has them once its header is read, and a block always has them. A piece
  // has them a few bytes after its start.
  if (stream->next - stream->first < static_cast<std::ptrdiff_t>(ascii_kernel_lookback)) {
    if (stream->pieces != nullptr) {
      *stop = fast_path_stop::piece_start;
    }
    return 0;
  }
  // Where the image's end must be known, the kernel leaves the last values
  // to the token path, which stops on the byte after them; the kernel only
  // knows the chunk they end in.
  std::uint64_t const reserve = stream->exact_end ? exact_end_reserve : 0;
  if (wanted <= reserve) {
    return 0;
  }
  auto* const scan_ascii_block = kernel_in_use().scan_ascii_block;
  ascii_scan scan;
  scan.pbm = format == 1;
  scan.line_limit = line_limit;
  // The max value's digits, most significant first (0 has the one digit 0).
  unsigned digit_count = 0;
  unsigned char reversed[8] = {};
  for (auto rest = static_cast<unsigned>(max_value); digit_count == 0 || rest != 0; rest /= 10U) {
    reversed[digit_count++] = static_cast<unsigned char>('0' + rest % 10U);
  }
  scan.max_value = static_cast<unsigned>(max_value);
  scan.max_digit_count = digit_count;
  for (unsigned i = 0; i < digit_count; ++i) {
    scan.max_digits[i] = reversed[digit_count - 1 - i];
  }

  std::uint64_t accepted_values = 0;
  bool more = true;
  for (;;) {
    // A read error is taken as the end of the file: the token path meets it
    // again and decides.
    if (more && stream->end - stream->next < refill_below) {
      more = read_more(stream);
    }
    // A span in memory goes to the kernel a block at a time too, so that only
    // the last block checks the values wanted chunk by chunk.
    auto const at_hand = static_cast<std::size_t>(stream->end - stream->next);
    std::size_t const size = at_hand < input_capacity ? at_hand : input_capacity;
    scan.column = stream->character_count_in_line;
    scan.wanted = wanted - reserve - accepted_values;
    scan_ascii_block(stream->next, size, scan);
    // A decoding check's values of the bytes accepted, no more than the
    // raster's.
    if (stream->output != nullptr) {
      output_plain_values(stream->output, stream->next, scan.accepted, scan.pbm, wanted - accepted_values);
    }
    accepted_values += scan.values;
    if (accepted_values >= wanted) {
      // The raster is complete; nothing after it is looked at.
      return accepted_values;
    }
    stream->line_number += scan.lines;
    stream->character_count_in_line = scan.column;
    // The token path, or the next block, starts at the first byte not
    // accepted: the token in progress is read again.
    stream->next += scan.accepted;
    if (accepted_values + reserve >= wanted) {
      // Fewer than a chunk's values beyond wanted - reserve: the token path
      // reads the last ones.
      return accepted_values;
    }
    if (stream->pieces != nullptr && scan.whole && size == at_hand) {
      // Where a piece ends, the next one's first bytes are joined to the
      // bytes at hand in the block, and the walk goes on there, then back
      // in the piece once past them. Asking for the next piece tells the
      // caller that the pieces fed so far decided nothing, as the token
      // path would: so not where the image may end in the bytes at hand
      // (each value takes a byte at least), nor where they hold what the
      // token path would decide on. There the token path reads on. The end
      // of the input: the token path meets it.
      if (back_into_piece(stream, ascii_kernel_lookback)) {
        continue;
      }
      auto const kept = static_cast<std::uint64_t>(stream->end - stream->next);
      if (wanted - accepted_values <= kept + reserve || !undecided_at_hand(stream, scan, scan_ascii_block) ||
          !join_pieces(stream, pieces_joined)) {
        return accepted_values;
      }
      continue;
    }
    if (!scan.whole || scan.accepted == 0 || !(more || size < at_hand)) {
      return accepted_values;
    }
  }
}

PNMVAL_CHECKER_END
