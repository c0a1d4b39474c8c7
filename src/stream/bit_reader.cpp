#include "stream/bit_reader.h"

#include "stream/start_code_search.h"

namespace tamrix {

BitReader::BitReader(FileSystem& files, size_t chunk_size)
    : files_(files), chunk_size_(chunk_size), buffer_(chunk_size) {}

Status BitReader::open_input(const std::string& name) {
  close_input();
  name_ = name;
  file_ = files_.open_for_reading(name);
  if (!file_) return Status(Fault::kCannotOpen, name);
  byte_pos_ = 0;
  bit_pos_ = 8;
  fill_count_ = 0;
  ended_ = false;
  failed_ = false;
  bytes_past_end_ = 0;
  if (!fill_input()) {
    file_.reset();  // nothing to read from it: the input is not left open
    return Status(failed_ ? Fault::kReadError : Fault::kNothingToRead, name);
  }
  return Status();
}

bool BitReader::fill_input() {
  ptrdiff_t got = read_fully(*file_, buffer_.get(), chunk_size_);
  if (got > 0) {
    fill_count_ = static_cast<int32_t>(got);
    return true;
  }
  ended_ = true;
  if (got < 0) {
    // A read error is not the end of the input: the run must not go on as
    // if the stream were complete.
    failed_ = true;
  }
  return false;
}

void BitReader::end_of_chunk() {
  // Chunks are read whole (read_fully), so only a short chunk is the last.
  if (static_cast<size_t>(fill_count_) == chunk_size_) {
    fill_input();
  } else {
    ended_ = true;
  }
  byte_pos_ = 0;
}

void BitReader::advance_byte() {
  if (++byte_pos_ == fill_count_) end_of_chunk();
}

void BitReader::consume(size_t n) {
  if (n == 0) return;
  byte_pos_ += static_cast<int32_t>(n);
  if (byte_pos_ == fill_count_) end_of_chunk();
}

uint32_t BitReader::read_bit() {
  if (ended_) return 0;
  uint32_t bit = (buffer_[byte_pos_] >> (bit_pos_ - 1)) & 1u;
  if (--bit_pos_ == 0) {
    bit_pos_ = 8;
    advance_byte();
  }
  return bit;
}

uint32_t BitReader::read_bytes_slow(int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    value <<= 8;
    if (ended_) {  // bytes owed past the end read as 00
      ++bytes_past_end_;
      continue;
    }
    value |= buffer_[byte_pos_];
    advance_byte();
  }
  return value;
}

bool BitReader::find_prefix(uint32_t target, int width) {
  if (target == kStartCodePrefix && width == 24) return skip_past_prefix(find_prefix_end);
  const uint32_t mask = (uint32_t{1} << width) - 1;
  while (bit_pos_ != 8) read_bit();
  uint32_t window = read_bits(width);
  for (;;) {
    if ((window & mask) == target) return true;
    if (ended_) return false;
    window = window << 8 | read_bits(8);
  }
}

// find_prefix(1, 24) over whole chunks. The search window starts empty, so
// only bytes consumed by this call can form the prefix; zero bytes owed past
// the end never contain the 01 that ends one.
template <typename Search>
bool BitReader::skip_past_prefix(Search search) {
  while (bit_pos_ != 8) read_bit();
  uint32_t state = ~uint32_t{0};
  while (!ended_) {
    size_t left = chunk_left();
    size_t used = search(chunk_data(), left, state);
    consume(used);
    if ((state & kPrefixMask) == kStartCodePrefix) return true;
  }
  return false;
}

bool BitReader::find_prefix_past_slices() {
  return skip_past_prefix(find_prefix_end_as_walk_past_slices);
}

void BitReader::close_input() { file_.reset(); }

}  // namespace tamrix
