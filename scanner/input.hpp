// The checker's input: the bytes of one image, from a span in memory or read
// from a descriptor, and what the check has found of it so far.
//
// Bytes are taken one at a time (read_byte, for the scanner) or in runs
// (read_bytes, for the binary raster; read_more, for the ASCII fast path).
// A span in memory is all at hand from the start and is read where it lies.
// A descriptor is read with read(2) into the input's block. A read of the
// token path asks for a whole block, and on a pipe or a terminal read(2)
// returns with what is there, so no read waits for bytes the image does not
// need; the binary raster asks for no more than its raster still holds.
// End of file is kept: once met, nothing more is read. A failed read counts
// as the end of the input, and its errno is kept for the caller.
//
// A check is handed an input_stream: these bytes, and beside them the
// check's own state (core/check_state.hpp), the scanner's counters and the
// record of how far a failed check got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/check_state.hpp"

namespace pnmval_internal {

// The block a descriptor is read into: `input_lookback` bytes that the ASCII
// kernels may read before the bytes they check, then `input_capacity` bytes
// of data. Page-aligned, so that reads fill whole pages and the chunks of a
// block read by the fast path start on cache lines.
inline constexpr std::size_t input_block_size = 128U * 1024U;
inline constexpr std::size_t input_block_alignment = 4096;
inline constexpr std::size_t input_lookback = 64;
inline constexpr std::size_t input_capacity = input_block_size - input_lookback;
static_assert(input_block_size % input_block_alignment == 0);
static_assert(input_lookback % 64 == 0 && input_capacity % 64 == 0);
static_assert(input_capacity % 2 == 0, "a block holds whole two-byte samples");

struct input_bytes;

// Where the bytes of an input fed in pieces come from: the runner of the
// check that feeds it. `next_piece` hands the stream its next piece (next,
// end and first set to it) and returns true, or returns false, with at_end
// set, once the input has ended. It is called only when every byte at hand
// has been taken.
struct piece_source {
  bool (*next_piece)(piece_source* source, input_bytes* stream) = nullptr;
};

struct input_bytes {
  const unsigned char* next = nullptr;  // the next byte to take
  const unsigned char* end = nullptr;   // past the last byte at hand
  // Where the bytes before `next` that a kernel may read begin: the span's
  // first byte, or the block's.
  const unsigned char* first = nullptr;
  // Where more bytes come from; -1 for a span in memory or pieces.
  int descriptor = -1;
  // The pieces, for an input fed in pieces; none otherwise.
  piece_source* pieces = nullptr;
  // A piece joined in the block (join_pieces): the rest of that piece,
  // which comes after the block's bytes, and where the bytes of
  // that piece copied into the block start, in the block (`mirror`) and in
  // the piece. None when the bytes at hand are a piece's.
  const unsigned char* rest_next = nullptr;
  const unsigned char* rest_end = nullptr;
  const unsigned char* rest_first = nullptr;
  const unsigned char* mirror = nullptr;
  const unsigned char* mirror_origin = nullptr;
  // input_block_size bytes: the descriptor's reads, or, for pieces, a sample
  // whose bytes two pieces hold.
  unsigned char* block = nullptr;
  // The check must leave `next` on the byte after the image's last one (the
  // fast path then lets the token path read the raster's last values): for
  // pieces and for a descriptor whose next image is checked after this one.
  bool exact_end = false;
  bool at_end = false;  // end of file met, or a read failed
  // A read that a signal interrupts fails (with EINTR) instead of being
  // made again.
  bool stop_on_signal = false;
  int read_error = 0;  // errno of the read that failed, 0 if none
  // The bytes the descriptor's reads have returned.
  std::uint64_t bytes_read = 0;
  // The check asked for a byte past the last one there was: its verdict
  // rests on where the input ended, which a failed read makes unknown.
  bool ran_out = false;
};

// The bytes of one image and the state of their check.
struct input_stream : input_bytes, check_state {};
static_assert(std::is_trivially_destructible_v<input_stream>);

// The `size` bytes at `data`.
input_stream memory_input(const void* data, std::size_t size);
// Bytes fed in pieces by `source`; `block` as for a descriptor. No piece is
// at hand before the first read.
input_stream piece_input(piece_source* source, unsigned char* block);
// The bytes of `descriptor` from its current position on, read into
// `block` (input_block_size bytes, aligned to input_block_alignment).
input_stream descriptor_input(int descriptor, unsigned char* block);

// The next byte, or EOF at the end of the input.
int read_more_and_take(input_bytes* stream);
inline int read_byte(input_bytes* stream) {
  if (stream->next != stream->end) {
    return *stream->next++;
  }
  return read_more_and_take(stream);
}

// Takes the next `want` bytes (from a descriptor at most input_capacity;
// from a span in memory any number, in constant time), or fewer at the end
// of the input, and points `bytes` at them; returns how many. From pieces,
// it takes at least one `unit` (1 or 2 bytes, which divides `want`) and at
// most what the piece at hand holds, in whole units, and fewer than a unit
// only at the end. They stay valid until the next read from the stream.
// Fewer than asked for leave `ran_out` to the caller: a fault among the
// bytes taken decides the verdict without the end.
std::size_t read_bytes(input_bytes* stream, std::size_t want, std::size_t unit, const unsigned char** bytes);

// Reads once more from the descriptor, keeping the bytes at hand: they move
// to the start of the block's data and the read fills the rest. False when
// nothing more came: a span in memory, end of file or a failed read.
bool read_more(input_bytes* stream);

// Pieces, for the fast path: the bytes at hand (the end of a piece: less
// than a chunk and the token in progress) moved to the block, and the first
// `size` bytes of what follows them joined to them, so that a chunk crosses
// the end of the piece: of the rest of the piece joined before, where there
// is one, or else of the next piece, which the source is asked for (and so
// told that the bytes fed so far did not decide). Never more than one piece:
// the image may end in it, or fail. The rest of that piece comes after the
// joined bytes. False when the input ended before any byte was joined.
bool join_pieces(input_bytes* stream, std::size_t size);
// After the fast path has moved past the bytes at hand that join_pieces
// moved there, back into the piece they came from, at the same byte, when
// the kernel's look back lies in it too; false when the bytes at hand stay
// the block's.
bool back_into_piece(input_bytes* stream, std::size_t lookback);

// Whether the input's bytes may be read ahead in blocks: a span in memory,
// pieces (the fast path takes no more than the piece at hand), or a regular
// file. A pipe, FIFO or terminal may not, since such a read would wait for
// bytes the raster may not need.
bool input_may_read_ahead(const input_bytes* stream);

}  // namespace pnmval_internal
