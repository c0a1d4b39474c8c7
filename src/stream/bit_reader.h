// Bit reader: most-significant-bit-first reads over one input file at a time,
// read in chunks of kChunkSize (or a size given at construction, so that the
// fuzz targets reach chunk boundaries cheaply) into one buffer allocated for
// the whole run.
// Past the end of the input every bit reads as 0. A file that cannot be
// opened or yields no byte makes open_input fail; a read error later ends the
// input and shows in status(). It prints nothing: the caller makes the words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "stream/aligned_buffer.h"
#include "stream/file_io.h"
#include "stream/status.h"
#include "stream/buffer_sizes.h"

namespace tamrix {

class BitReader {
 public:
  // `chunk_size` (at least 1) is the size of every read but the last.
  explicit BitReader(FileSystem& files, size_t chunk_size = kChunkSize);

  // Opens `name` and reads its first chunk: kCannotOpen, kNothingToRead or
  // kReadError when that fails.
  Status open_input(const std::string& name);
  // The next n bits (0 to 32), the first read most significant.
  uint32_t read_bits(int n);
  bool input_ended() const { return ended_; }
  // Consumes up to and including the next byte-aligned `target` of `width`
  // bits (1 to 31). False, with the input ended, when none is left.
  bool find_prefix(uint32_t target, int width);
  // find_prefix(kStartCodePrefix, 24), passing over the slice codes that the
  // passes' walk would pass over on its way there (see
  // find_prefix_end_as_walk_past_slices): a walk that takes no action at a
  // slice code meets the same codes as with find_prefix, at a fraction of
  // the cost on streams dense in slices.
  bool find_prefix_past_slices();
  void close_input();
  // True after a read error past the first chunk.
  bool failed() const { return failed_; }
  // kReadError on the input after such an error; ok otherwise.
  Status status() const { return failed_ ? Status(Fault::kReadError, name_) : Status(); }
  // Zero bytes handed out past the end of the input since open_input, so a
  // caller can tell how much of a read was real.
  uint64_t bytes_past_end() const { return bytes_past_end_; }

  // Bulk access for the copying pass, valid while byte-aligned and not
  // ended: the unread bytes of the current chunk, and consuming some of them
  // with the usual end-of-chunk step.
  const uint8_t* chunk_data() const { return buffer_.get() + byte_pos_; }
  size_t chunk_left() const { return static_cast<size_t>(fill_count_ - byte_pos_); }
  void consume(size_t n);

 private:
  bool fill_input();
  uint32_t read_bit();
  uint32_t read_bytes_slow(int count);
  void advance_byte();
  void end_of_chunk();
  template <typename Search>
  bool skip_past_prefix(Search search);

  FileSystem& files_;
  size_t chunk_size_;
  AlignedBuffer buffer_;  // the current chunk
  std::unique_ptr<InputFile> file_;
  std::string name_;
  int32_t fill_count_ = 0;
  int32_t byte_pos_ = 0;
  int32_t bit_pos_ = 8;
  bool ended_ = false;
  bool failed_ = false;
  uint64_t bytes_past_end_ = 0;
};

inline uint32_t BitReader::read_bits(int n) {
  // Fast byte path: whole bytes, aligned, all inside the chunk and not its
  // last byte (consuming that one triggers the refill).
  if (bit_pos_ == 8 && (n & 7) == 0 && !ended_ && byte_pos_ + n / 8 < fill_count_) {
    const uint8_t* p = buffer_.get() + byte_pos_;
    uint32_t value = 0;
    for (int i = 0; i < n / 8; ++i) value = value << 8 | p[i];
    byte_pos_ += n / 8;
    return value;
  }
  if (bit_pos_ == 8 && (n & 7) == 0) return read_bytes_slow(n / 8);
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = value << 1 | read_bit();
  return value;
}

}  // namespace tamrix
