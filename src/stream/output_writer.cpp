#include "stream/output_writer.h"

namespace tamrix {

OutputWriter::OutputWriter() : buffer_(kBlockSize) {}

void OutputWriter::reset(OutputFile* file) {
  file_ = file;
  fill_index_ = -1;
  failed_ = false;
}

void OutputWriter::write_run(const uint8_t* data, size_t n) {
  while (n > 0) {
    size_t room = kBlockSize - static_cast<size_t>(fill_index_ + 1);
    size_t take = n < room ? n : room;
    std::memcpy(buffer_.get() + fill_index_ + 1, data, take);
    fill_index_ += static_cast<int32_t>(take);
    data += take;
    n -= take;
    if (fill_index_ == static_cast<int32_t>(kBlockSize) - 1) flush_output();
  }
}

void OutputWriter::flush_output() {
  size_t count = static_cast<size_t>(fill_index_ + 1);
  fill_index_ = -1;
  if (failed_) return;
  if (file_ == nullptr || file_->write(buffer_.get(), count) != count) {
    failed_ = true;
  }
}

bool OutputWriter::finish_output() {
  if (fill_index_ >= 0) flush_output();
  return !failed_;
}

}  // namespace tamrix
