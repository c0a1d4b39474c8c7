// The bit reader as plainly as it can be written: one bit or one byte per
// step, the end-of-chunk step after every byte, the search as a sliding
// window that takes 8 bits at a time. No bulk access, no shortcuts; the real
// reader must give the same values, end flags and messages.
//
// Chunks are read until full or the file has ended, so a pipe that hands out
// a few bytes per call reads like a file; a read error is reported and ends
// the input (the bytes of a chunk cut short by the error are not used).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/status.h"
#include "stream/file_io.h"
#include "stream/buffer_sizes.h"

namespace tamrix::reference {

class ReferenceBitReader {
 public:
  explicit ReferenceBitReader(FileSystem& files) : files_(files), buffer_(kChunkSize) {}

  Status open_input(const std::string& name) {
    file_.reset();
    name_ = name;
    file_ = files_.open_for_reading(name);
    if (!file_) return Status(Fault::kCannotOpen, name);
    byte_pos_ = 0;
    bit_pos_ = 8;
    fill_count_ = 0;
    ended_ = false;
    failed_ = false;
    if (!fill_input()) return Status(failed_ ? Fault::kReadError : Fault::kNothingToRead, name);
    return Status();
  }

  uint32_t read_bits(int n) {
    uint32_t value = 0;
    last_real_bytes_ = 0;
    if (bit_pos_ == 8 && n % 8 == 0) {
      for (int i = 0; i < n / 8; ++i) {
        value <<= 8;
        if (ended_) continue;
        ++last_real_bytes_;
        value |= buffer_[static_cast<size_t>(byte_pos_)];
        ++byte_pos_;
        if (byte_pos_ == fill_count_) end_of_chunk();
      }
      return value;
    }
    for (int i = 0; i < n; ++i) value = value << 1 | read_bit();
    return value;
  }

  bool input_ended() const { return ended_; }
  bool failed() const { return failed_; }
  Status status() const { return failed_ ? Status(Fault::kReadError, name_) : Status(); }
  // The first chunk, right after open_input.
  const uint8_t* chunk() const { return buffer_.data(); }
  size_t chunk_size() const { return static_cast<size_t>(fill_count_); }
  // Bytes of the last whole-byte read that came from the input.
  int last_real_bytes() const { return last_real_bytes_; }

  bool find_prefix(uint32_t target, int width) {
    const uint32_t mask = (uint32_t{1} << width) - 1;
    while (bit_pos_ != 8) read_bit();
    uint32_t window = read_bits(width);
    for (;;) {
      if ((window & mask) == target) return true;
      if (ended_) return false;
      window = window << 8 | read_bits(8);
    }
  }

  void close_input() { file_.reset(); }

 private:
  bool fill_input() {
    size_t got = 0;
    bool error = false;
    while (got < kChunkSize) {
      ptrdiff_t r = file_->read(buffer_.data() + got, kChunkSize - got);
      if (r < 0) {
        error = true;
        break;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    if (!error && got > 0) {
      fill_count_ = static_cast<int32_t>(got);
      return true;
    }
    ended_ = true;
    if (error) {
      failed_ = true;
    }
    return false;
  }

  void end_of_chunk() {
    if (static_cast<size_t>(fill_count_) == kChunkSize) {
      fill_input();
    } else {
      ended_ = true;
    }
    byte_pos_ = 0;
  }

  uint32_t read_bit() {
    if (ended_) return 0;
    uint32_t bit = (buffer_[static_cast<size_t>(byte_pos_)] >> (bit_pos_ - 1)) & 1u;
    --bit_pos_;
    if (bit_pos_ == 0) {
      bit_pos_ = 8;
      ++byte_pos_;
      if (byte_pos_ == fill_count_) end_of_chunk();
    }
    return bit;
  }

  FileSystem& files_;
  std::vector<uint8_t> buffer_;
  std::unique_ptr<InputFile> file_;
  std::string name_;
  int32_t fill_count_ = 0;
  int32_t byte_pos_ = 0;
  int32_t bit_pos_ = 8;
  bool ended_ = false;
  bool failed_ = false;
  int last_real_bytes_ = 0;
};

}  // namespace tamrix::reference
