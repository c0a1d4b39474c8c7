#include "stream/buffered_output_file.h"

namespace tamrix {

BufferedOutputFile::BufferedOutputFile(size_t buffer_size)
    : buffer_(buffer_size), size_(buffer_size) {}

std::span<uint8_t> BufferedOutputFile::space() {
  // A failed file takes the bytes into the whole buffer and drops them.
  if (failed_) return {buffer_.get(), size_};
  return {buffer_.get() + held_, size_ - held_};
}

bool BufferedOutputFile::put(size_t n) {
  if (failed_) return false;
  held_ += n;
  if (held_ == size_) {
    failed_ = !write_out(buffer_.get(), held_);
    held_ = 0;
  }
  return !failed_;
}

bool BufferedOutputFile::commit() {
  if (!failed_ && held_ > 0) failed_ = !write_out(buffer_.get(), held_);
  held_ = 0;
  bool written = !failed_;
  failed_ = true;  // nothing more goes out
  return finish(written);
}

}  // namespace tamrix
