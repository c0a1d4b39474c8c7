/*
 * Moves the writer from one space of the output file to the next, or to discard_ once failed, so
 * that write_byte() has room without checking for failure.
 */
#include "stream/output_writer.h"

namespace tamrix {

void OutputWriter::reset(OutputFile* file) {
  file_ = file;
  failed_ = file == nullptr;
  take_space();
}

void OutputWriter::take_space() {
  if (failed_) {
    begin_ = discard_;
    end_ = discard_ + sizeof discard_;
  } else {
    std::span<uint8_t> room = file_->space();
    begin_ = room.data();
    end_ = begin_ + room.size();
  }
  next_ = begin_;
}

void OutputWriter::hand_over() {
  if (!failed_ && !file_->put(static_cast<size_t>(next_ - begin_))) failed_ = true;
  take_space();
}

bool OutputWriter::finish_output() {
  if (next_ != begin_) hand_over();
  return !failed_;
}

}  // namespace tamrix
